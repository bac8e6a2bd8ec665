#pragma once
// How the writer spells a double: the shortest digits that read back as the
// same double, as a plain decimal with at least one digit after the point
// ("1000000.0", "0.00001") for decimal exponents from -5 to 15, otherwise as
// d.ddde-x or d.ddde+x without the "+" ("1e16", "9.99e-6", "1.5e21").

#include <string>

namespace torvane::json {

// `value` must be finite; the writer writes null for the others.
std::string format_f64(double value);

}  // namespace torvane::json
