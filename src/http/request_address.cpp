/*
 * Trims the two views, not the caller's strings, before joining them, so an empty path gives an
 * address that ends in "/".
 */
#include "http/request_address.h"

namespace velmora::http {

std::string request_address(std::string_view base, std::string_view path) {
    while (base.ends_with('/')) {
        base.remove_suffix(1);
    }
    while (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    std::string address;
    address.reserve(base.size() + 1 + path.size());
    address.append(base).append("/").append(path);
    return address;
}

}  // namespace velmora::http
