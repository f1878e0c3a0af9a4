// Korvanta::Jobs::JobData: the counted result one job hands to the next.
// Jobs derive their own results from it; an empty JobData marks an input
// whose producer failed.
#pragma once

#include "core/memory/RefCounted.h"

namespace Korvanta::Jobs {

class JobData : public Lock::RefCounted {
public:
    JobData() = default;

protected:
    ~JobData() override = default;
};

}  // namespace Korvanta::Jobs
