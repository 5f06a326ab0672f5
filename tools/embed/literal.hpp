#pragma once

#include <ostream>
#include <string_view>

namespace wardlet::embed {

// Writes bytes as adjacent C++ string literals, one source line each, broken
// after every newline of text and at a bounded width; any byte may appear.
// The first literal starts where the stream is, later ones after indent.
// A string literal compiles far faster than a list of integers.
void writeStringLiteral(std::ostream& out, std::string_view bytes, std::string_view indent);

}  // namespace wardlet::embed
