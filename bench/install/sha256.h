// SHA-256 of a byte string, in lower-case hexadecimal: what the install record keeps of each file
// it wrote or kept aside, so that uninstall touches a file only while it holds exactly those bytes.
#pragma once

#include <string>
#include <string_view>

namespace install {

std::string Sha256(std::string_view bytes);

}  // namespace install
