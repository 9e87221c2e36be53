#include "FileHandlers/Library/LibraryChecks.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <assimp/scene.h>

// The distribution's import library is built with internal checks that end the process when
// damaged data breaks one of them. This definition takes the place of the library's own, so that
// a failed check ends only the import, which reports it as an error.
namespace Assimp
{
    void aiAssertViolation(const char* failedExpression, const char* file, int line)
    {
        throw std::runtime_error(std::string("Internal check failed: ") + (failedExpression ? failedExpression : "") + " (" +
                                 (file ? file : "") + ":" + std::to_string(line) + ")");
    }
}

namespace Olvren::FileHandlers
{
    void UseLibraryChecks() noexcept {}

    unsigned int NodeDepth(const aiScene& scene)
    {
        if (!scene.mRootNode)
            return 0;
        // The same walk as the converter's, so that a node shared by two parents counts once.
        std::unordered_set<const aiNode*> seen;
        std::vector<std::pair<const aiNode*, unsigned int>> pending{{scene.mRootNode, 1u}};
        unsigned int deepest = 0;
        while (!pending.empty())
        {
            auto [node, depth] = pending.back();
            pending.pop_back();
            if (!seen.insert(node).second)
                continue;
            deepest = std::max(deepest, depth);
            if (!node->mChildren)
                continue;
            for (unsigned int c = node->mNumChildren; c-- > 0;)
            {
                if (node->mChildren[c])
                    pending.emplace_back(node->mChildren[c], depth + 1);
            }
        }
        return deepest;
    }

    String NodeDepthProblem()
    {
        return String::Format(u"模型的节点层级过深（超过{0}层），无法导入！"_s, static_cast<int32_t>(MaxNodeDepth));
    }
}
