/*
 * Loads the embedded PEM bundle into one OpenSSL store and attaches that store to each TLS context
 * libcurl builds.
 */
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "http/trust_store.h"

namespace mv::http_detail {

X509_STORE* parse_roots(std::string_view pem, int& count) {
  X509_STORE* store = X509_STORE_new();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  count = 0;
  for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    // Entries without a certificate, and certificates the store rejects, are skipped, so count can
    // be below the number of PEM blocks.
    if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1) ++count;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  BIO_free(bio);
  return store;
}

CURLcode use_roots(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace mv::http_detail
