// A minimal server of a general SOAP toolkit answering nb_olo_getversie, so
// the bench can put the service's figure beside what plain SOAP costs here.
//   bench_gsoap_server PORT    (listens on 127.0.0.1; SIGTERM ends it)
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "OloBench.nsmap"
#include "soapH.h"

int ns__nb_USCOREolo_USCOREgetversie(struct soap*, char** version) {
    static char text[] = "3.0.4.3";
    *version = text;
    return SOAP_OK;
}

namespace {

// One thread per connection, serving its keep-alive requests.
void Serve(struct soap* connection) {
    soap_serve(connection);
    soap_destroy(connection);
    soap_end(connection);
    soap_free(connection);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_gsoap_server PORT\n");
        return 2;
    }
    struct soap* listener = soap_new2(SOAP_IO_KEEPALIVE, SOAP_IO_KEEPALIVE);
    listener->bind_flags = SO_REUSEADDR;
    listener->max_keep_alive = 1 << 30;
    listener->recv_timeout = 30;
    listener->send_timeout = 30;
    if (!soap_valid_socket(soap_bind(listener, "127.0.0.1", std::atoi(argv[1]), 128))) {
        std::fprintf(stderr, "bench_gsoap_server: cannot listen on 127.0.0.1:%s\n", argv[1]);
        soap_print_fault(listener, stderr);
        return 1;
    }
    std::fprintf(stderr, "listening on 127.0.0.1:%s\n", argv[1]);
    for (;;) {
        if (!soap_valid_socket(soap_accept(listener))) continue;
        struct soap* connection = soap_copy(listener);
        if (connection) std::thread(Serve, connection).detach();
    }
}
