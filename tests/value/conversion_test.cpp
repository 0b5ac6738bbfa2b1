// The text of floats: it reads back to the same double and has the layout
// Java gives it, for doubles drawn from every magnitude.
#include "value/conversion.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

namespace korve {
namespace {

TEST(NumberText, FloatsReadBackExactlyInJavasLayout) {
    std::mt19937_64 random(20240601);
    std::uniform_real_distribution<double> exponent(-5, 9);
    for (int i = 0; i < 100000; i++) {
        // Every other one from random bits (any magnitude), the rest around
        // the switch between the two layouts.
        double d;
        if (i % 2) {
            uint64_t bits = random();
            std::memcpy(&d, &bits, sizeof d);
        } else {
            d = std::pow(10.0, exponent(random)) * (i % 4 ? 1 : -1);
        }
        if (!std::isfinite(d)) continue;
        std::string text = numberText(Value::real(d));
        SCOPED_TRACE(text);
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), d);
        // Plain between 10^-3 and 10^7 (with a fraction), else d.dddE<n>.
        double magnitude = std::fabs(d);
        bool plain = magnitude == 0 || (magnitude >= 1e-3 && magnitude < 1e7);
        ASSERT_EQ(text.find('E') == std::string::npos, plain);
        ASSERT_NE(text.find('.'), std::string::npos);
        if (!plain) {
            size_t digit = text[0] == '-' ? 1 : 0;
            ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(text[digit])) && text[digit] != '0' &&
                        text[digit + 1] == '.');
        }
    }
}

}  // namespace
}  // namespace korve
