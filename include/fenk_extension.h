/* The boundary between fenkserver and a service module (Nb_Olo.so).
 * Only plain C data and function pointers cross it; a module never lets an
 * exception escape through these entry points. */
#ifndef FENK_EXTENSION_H
#define FENK_EXTENSION_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FENK_EXTENSION_INTERFACE_VERSION 1u

/* What the host tells a module when it loads it. */
typedef struct FenkHostInfo {
    unsigned interface_version; /* FENK_EXTENSION_INTERFACE_VERSION */
    const char* home_dir;       /* the host's home directory (where FENK.INI lies), with trailing '/' */
    const char* module_path;    /* full path of the module file as loaded */
} FenkHostInfo;

/* What a module tells the host about itself. */
typedef struct FenkExtensionVersion {
    unsigned interface_version;
    char description[256];
} FenkExtensionVersion;

/* One HTTP request, as the host received it. Strings are NUL-terminated;
 * absent headers are NULL. */
typedef struct FenkRequest {
    const char* method;        /* "GET", "POST", ... */
    const char* script_name;   /* the module's own URL path, e.g. "/Nb_Olo" */
    const char* path_info;     /* the rest of the path, starting with '/', e.g. "/soap/IOloService" */
    const char* query_string;  /* without '?', "" when none */
    const char* host;          /* Host header, "" when absent */
    unsigned short server_port;/* port the request came in on */
    int is_https;
    const char* content_type;  /* Content-Type header or NULL */
    const char* soap_action;   /* SOAPAction header or NULL */
    const char* body;
    size_t body_length;
} FenkRequest;

/* The module answers through this callback, exactly once per request. */
typedef void (*FenkWriteResponse)(void* context, int status, const char* content_type,
                                  const char* body, size_t body_length);

typedef int (*FenkGetExtensionVersionFn)(const FenkHostInfo* host, FenkExtensionVersion* version);
typedef int (*FenkHttpExtensionProcFn)(const FenkRequest* request, FenkWriteResponse write,
                                       void* context);
typedef int (*FenkTerminateExtensionFn)(unsigned flags);

/* Entry points every module exports. Each returns non-zero on success. */
int GetExtensionVersion(const FenkHostInfo* host, FenkExtensionVersion* version);
int HttpExtensionProc(const FenkRequest* request, FenkWriteResponse write, void* context);
int TerminateExtension(unsigned flags);

#ifdef __cplusplus
}
#endif

#endif
