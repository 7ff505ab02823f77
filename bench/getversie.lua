-- wrk script: every request is the nb_olo_getversie call of IOloService.
wrk.method = "POST"
wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
wrk.headers["SOAPAction"] = '"urn:OloServiceIntf-IOloService#nb_olo_getversie"'
wrk.body = '<?xml version="1.0" encoding="UTF-8"?>'
  .. '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"'
  .. ' xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"'
  .. ' xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
  .. '<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">'
  .. '<NS1:nb_olo_getversie xmlns:NS1="urn:OloServiceIntf-IOloService"/>'
  .. '</SOAP-ENV:Body></SOAP-ENV:Envelope>'
