/*
 * Out-of-line raise for function::operator() when it holds no callable.
 */
#include "Core/Function.h"

#include "Core/Error.h"

namespace Olvren::Details
{
    void ThrowEmptyFunction()
    {
        throw CreateException(u"R __thiscall Olvren::function<R __cdecl(Args...)>::operator ()(Args...) const", __LINE__,
                              u"函数为空"_s);
    }
}
