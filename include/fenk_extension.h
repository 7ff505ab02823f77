/* The boundary between fenkserver and a service module (Nb_Olo.so).
 * Only plain C data and function pointers cross it; a module never lets an
 * exception escape through these entry points.
 *
 * Versions: 1 is the original request and answer. 2 appends fields to
 * FenkHostInfo and FenkRequest (never reorders them) and adds two optional
 * entry points, GetExtensionReadiness and GetExtensionMetrics. A host of
 * version 2 loads a module of version 1 (it then treats the module as ready
 * and reports no metrics of its own); a module reads the version 2 fields only
 * when FenkHostInfo.interface_version says the host fills them.
 * 3 appends release_body to FenkRequest. A module speaks the lower of its
 * own version and the host's, so a version 3 module still loads in a
 * version 2 host, and reads release_body only from a host of version 3. */
#ifndef FENK_EXTENSION_H
#define FENK_EXTENSION_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FENK_EXTENSION_INTERFACE_VERSION 3u
#define FENK_EXTENSION_INTERFACE_VERSION_MIN 1u

/* What the host tells a module when it loads it. */
typedef struct FenkHostInfo {
    unsigned interface_version; /* the host's FENK_EXTENSION_INTERFACE_VERSION */
    const char* home_dir;       /* the host's home directory (where FENK.INI lies), with trailing '/' */
    const char* module_path;    /* full path of the module file as loaded */
    /* Since version 2. */
    unsigned worker_threads;    /* requests the host runs at once */
    const char* listen_address; /* address the host listens on, e.g. "127.0.0.1" */
    unsigned short listen_port; /* port the host listens on */
} FenkHostInfo;

/* What a module tells the host about itself. */
typedef struct FenkExtensionVersion {
    unsigned interface_version; /* the version the module speaks: 1 to 3, at most the host's */
    char description[256];
} FenkExtensionVersion;

/* An answer with extra response headers (version 2): headers are name, value
 * pairs, header_pairs of them. */
typedef void (*FenkWriteResponseEx)(void* context, int status, const char* content_type,
                                    const char* const* headers, size_t header_pairs, const char* body,
                                    size_t body_length);

/* Lets the host free the request body (version 3); context is the one the
 * module answers with. */
typedef void (*FenkReleaseBody)(void* context);

/* One HTTP request, as the host received it. Strings are NUL-terminated;
 * absent headers are NULL. */
typedef struct FenkRequest {
    const char* method;       /* "GET", "POST", ... */
    const char* script_name;  /* the module's own URL path, e.g. "/Nb_Olo" */
    const char* path_info;    /* the rest of the path, starting with '/', e.g. "/soap/IOloService" */
    const char* query_string; /* without '?', "" when none */
    const char* host; /* the host name clients use: the Host header, or what a trusted proxy forwarded; ""
                         when absent */
    unsigned short server_port; /* the port clients use: the port the request came in on, or what a trusted
                                   proxy forwarded */
    int is_https;               /* the scheme clients use is https */
    const char* content_type;   /* Content-Type header or NULL */
    const char* soap_action;    /* SOAPAction header or NULL */
    const char* body;
    size_t body_length;
    /* Since version 2. */
    const char* peer_address;   /* the TCP peer's address, e.g. "127.0.0.1" or "::1" */
    const char* const* headers; /* every request header as received: name, value pairs */
    size_t header_pairs;        /* number of pairs in headers */
    int forwarded;              /* non-zero when the request came through a proxy: it carries Forwarded,
                                   any X-Forwarded-* or X-Real-IP header, or its target is in absolute form */
    const char* host_header;    /* the Host header as received, "" when absent */
    const char* client_subject; /* the TLS client certificate's subject (RFC 4514), NULL without one */
    FenkWriteResponseEx
        write_ex; /* answers with extra headers; a module may use it instead of the plain callback */
    /* Since version 3. The module calls it (optionally) once it has taken what
     * it needs of body and never reads body again: the host frees the body
     * then, not after the answer. */
    FenkReleaseBody release_body;
} FenkRequest;

/* The module answers through this callback, exactly once per request. */
typedef void (*FenkWriteResponse)(void* context, int status, const char* content_type, const char* body,
                                  size_t body_length);

/* Metrics a module reports (version 2). Family names follow the Prometheus
 * rules (counters end in _total); labels are name, value pairs, label_pairs of
 * them, whose values come from the module's own fixed sets, never from a
 * request. */
enum FenkMetricType { FENK_METRIC_COUNTER = 0, FENK_METRIC_GAUGE = 1 };
typedef struct FenkMetricSink {
    void* context;
    void (*sample)(void* context, const char* family, const char* help, int type, const char* const* labels,
                   size_t label_pairs, double value);
    /* upper_bounds and cumulative_counts have bucket_count entries, without +Inf;
     * count is the number of observations (the +Inf bucket). */
    void (*histogram)(void* context, const char* family, const char* help, const char* const* labels,
                      size_t label_pairs, const double* upper_bounds,
                      const unsigned long long* cumulative_counts, size_t bucket_count, double sum,
                      unsigned long long count);
} FenkMetricSink;

typedef int (*FenkGetExtensionVersionFn)(const FenkHostInfo* host, FenkExtensionVersion* version);
typedef int (*FenkHttpExtensionProcFn)(const FenkRequest* request, FenkWriteResponse write, void* context);
typedef int (*FenkTerminateExtensionFn)(unsigned flags);
typedef int (*FenkGetExtensionReadinessFn)(char* reason, size_t reason_size);
typedef int (*FenkGetExtensionMetricsFn)(const FenkMetricSink* sink);

/* Entry points every module exports. Each returns non-zero on success. */
int GetExtensionVersion(const FenkHostInfo* host, FenkExtensionVersion* version);
int HttpExtensionProc(const FenkRequest* request, FenkWriteResponse write, void* context);
int TerminateExtension(unsigned flags);

/* Optional entry points (version 2).
 * GetExtensionReadiness: non-zero when the module can serve; zero with a short
 * reason (no personal data, no credentials) written into reason.
 * GetExtensionMetrics: reports the module's metrics through the sink; non-zero on success. */
int GetExtensionReadiness(char* reason, size_t reason_size);
int GetExtensionMetrics(const FenkMetricSink* sink);

#ifdef __cplusplus
}
#endif

#endif
