// The built zelvane-decode run as a child process (see childprocess.h).
#pragma once

#include "tests/common/childprocess.h"

namespace zelvane::testing {

class decodeprocess : public childprocess {
public:
    explicit decodeprocess(const std::vector<std::string>& args, const runoptions& options = {})
        : childprocess(ZELVANE_DECODE_PATH, args, options)
    {
    }
};

inline runresult rundecode(const std::vector<std::string>& args, const runoptions& options = {})
{
    return runprogram(ZELVANE_DECODE_PATH, args, options);
}

}  // namespace zelvane::testing
