// Small jobs and results for the job tests: a job whose work, kind and
// outcome the test sets, and which counts how often it ran.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/jobs/Job.h"
#include "core/jobs/JobData.h"

namespace KvTest {

class IntData : public Korvanta::Jobs::JobData {
public:
    explicit IntData(int value) : m_value(value) {}
    int Value() const { return m_value; }

private:
    int m_value;
};

// Answers the sum of its integer inputs (plus one) as its output, unless told
// to fail; an extra step set by the test runs first.
class TestJob : public Korvanta::Jobs::Job {
public:
    explicit TestJob(int32_t inputs, int32_t kind = 0) : Job(inputs), m_kind(kind) {}

    int32_t GetKind() const override { return m_kind; }

    void SetFails(bool fails) { m_fails = fails; }
    void SetProducesOutput(bool produces) { m_producesOutput = produces; }
    void SetWork(std::function<void()> work) { m_work = std::move(work); }
    int Runs() const { return m_runs.load(); }

    static Korvanta::Jobs::RefPtr<TestJob> Make(int32_t inputs, int32_t kind = 0) {
        return Korvanta::Jobs::RefPtr<TestJob>(new TestJob(inputs, kind));
    }

protected:
    bool Run() override {
        m_runs.fetch_add(1);
        if (m_work) {
            m_work();
        }
        if (m_fails) {
            return false;
        }
        if (m_producesOutput) {
            int sum = 1;
            for (int32_t slot = 0; slot < GetInputCount(); ++slot) {
                if (auto* in = dynamic_cast<IntData*>(GetInput(slot))) {
                    sum += in->Value();
                }
            }
            SetOutput(new IntData(sum));
        }
        return true;
    }

private:
    int32_t m_kind;
    bool m_fails = false;
    bool m_producesOutput = true;
    std::function<void()> m_work;
    std::atomic<int> m_runs{0};
};

inline int ValueOf(Korvanta::Jobs::JobData* data) {
    auto* value = dynamic_cast<IntData*>(data);
    return value ? value->Value() : -1;
}

}  // namespace KvTest
