// The getversie operation of IOloService for the comparison server, as
// soapcpp2 input: rpc style, SOAP encoding, the service's namespace.
//gsoap ns service name: OloBench
//gsoap ns service namespace: urn:OloServiceIntf-IOloService
//gsoap ns schema namespace: urn:OloServiceIntf-IOloService
//gsoap ns service style: rpc
//gsoap ns service encoding: encoded
// (_USCORE: a literal underscore in the element name; a plain one means a hyphen)
int ns__nb_USCOREolo_USCOREgetversie(char** return_);
