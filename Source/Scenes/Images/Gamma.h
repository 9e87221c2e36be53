#pragma once

namespace Olvren::Scenes
{
    // Display encoding of a linear byte (exponent 1/2.2), truncated.
    int Gamma(unsigned char v);

    // The inverse direction (exponent 2.2), truncated; used when 8-bit files are read as linear.
    // The two truncations make a round trip inexact: 128 linearises to 55, which encodes to 126.
    int Linearize(unsigned char v);
}
