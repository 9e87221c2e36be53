/*
 * Base of every effect: it keeps the context, and its Resize does nothing.
 */
#include "Viewers/D3D11/Effects/PostProcess.h"

namespace Olvren::Viewers
{
    PostProcess::PostProcess(GPU::DeviceContext* context) : context(context) {}

    PostProcess::~PostProcess() = default;

    void PostProcess::Resize(int32_t, int32_t) {}
}
