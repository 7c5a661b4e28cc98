// The Mozilla root set the client trusts, embedded at build time so the
// program never depends on the system's certificate folder at run time.
#pragma once

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <string_view>

#include "platform/owned_ref.h"

namespace mv {

// PEM text of every root certificate.
std::string_view mozilla_roots_pem();

namespace http_detail {

using RootStore = platform::Owned<X509_STORE, X509_STORE_free>;

// The trusted roots parsed once into one store that every TLS connection
// shares: handing libcurl the PEM text instead would copy and re-parse the
// whole bundle for every request. count is how many certificates it took.
X509_STORE* parse_roots(std::string_view pem, int& count);

// CURLOPT_SSL_CTX_FUNCTION with the store as its data: a connection's
// context takes a reference to the shared store.
CURLcode use_roots(CURL*, void* ssl_ctx, void* store);

}  // namespace http_detail

}  // namespace mv
