#pragma once

#include <QString>

namespace quorvel {

// The program does not link libcurl: its functions here load it on first use (curl_on_demand.cpp), so
// that a run that never downloads never loads it and the TLS, Kerberos, LDAP and ssh libraries it brings.
// Loads it if that has not happened yet; empty when it is there, else a message for the user that says
// why nothing can be downloaded.
QString loadCurl();

} // namespace quorvel
