/*
 * Compares method names, testing for null before strcasecmp, which must not get one.
 */
#include "server/text/HttpMethod.h"

#include <strings.h>

namespace sarv {

bool readsOnly(std::string_view method) { return method == "GET" || method == "HEAD"; }

bool answersWithoutBody(const char* method) { return method == nullptr || strcasecmp(method, "HEAD") == 0; }

}  // namespace sarv
