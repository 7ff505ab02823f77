// The getversie operation of IOloService for the comparison server, as
// soapcpp2 input: rpc style, SOAP encoding, the service's namespace.
//gsoap ns service name: OloBench
//gsoap ns service namespace: urn:OloServiceIntf-IOloService
//gsoap ns service style: rpc
//gsoap ns service encoding: encoded
int ns__nb_olo_getversie(char** return_);
