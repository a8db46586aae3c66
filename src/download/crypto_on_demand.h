#pragma once

namespace quorvel {

// The program does not link OpenSSL's libcrypto: its functions here load it on first use
// (crypto_on_demand.cpp), which is the first installer's download. True when it is there.
bool loadCrypto();

} // namespace quorvel
