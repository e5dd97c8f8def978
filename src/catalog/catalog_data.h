#pragma once
// The bytes of catalog.json, defined in a source file the build writes from it.

#include <cstddef>

namespace noru::catalog_data {

extern const unsigned char kBytes[];
extern const std::size_t kSize;

}  // namespace noru::catalog_data
