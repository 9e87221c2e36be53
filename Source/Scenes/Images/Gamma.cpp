/*
 * Builds two 256-entry tables once, on first call: each byte is scaled to 0..1, raised to 1/2.2
 * for encoding or 2.2 for decoding, multiplied by 255 and truncated.
 */
#include "Scenes/Images/Gamma.h"

#include <cmath>

namespace Olvren::Scenes
{
    namespace
    {
        struct GammaTables
        {
            int encode[256];
            int decode[256];

            GammaTables()
            {
                for (int v = 0; v < 256; v++)
                {
                    encode[v] = static_cast<int>(powf(static_cast<float>(v) * 0.003921569f, 0.45454544f) * 255);
                    decode[v] = static_cast<int>(powf(static_cast<float>(v) * 0.003921569f, 2.2f) * 255);
                }
            }
        };

        const GammaTables& Tables()
        {
            // A function-local static, so the tables are built only once even when several threads
            // make the first call together.
            static const GammaTables tables;
            return tables;
        }
    }

    int Gamma(unsigned char v)
    {
        return Tables().encode[v];
    }

    int Linearize(unsigned char v)
    {
        return Tables().decode[v];
    }
}
