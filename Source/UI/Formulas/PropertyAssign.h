#pragma once

#include <type_traits>

namespace Olvren::UI
{
    // Stores value and reports whether it differs from what field held, so a setter announces
    // real changes only. Floats compare as values, except that NaN stored again is no change.
    template <class T>
    bool Assign(T& field, const T& value)
    {
        if constexpr (std::is_floating_point_v<T>)
        {
            if (field == value || (field != field && value != value))
                return false;
        }
        else if (field == value)
            return false;
        field = value;
        return true;
    }
}
