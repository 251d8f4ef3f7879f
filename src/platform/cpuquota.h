#pragma once

// The CPU quota of the control groups that a Linux process is in, read from the files that the
// kernel shows in /proc and /sys: cgroup v2's cpu.max and cgroup v1's cpu.cfs_quota_us and
// cpu.cfs_period_us, which container CPU limits and systemd's CPUQuota= set.

#include <QString>

namespace CpuQuota {

// How many processors the CPU quotas of the process's control groups, and of the groups above
// them, allow it at once: each quota over its period, rounded up, and the least of them; 0 where
// there is no quota or none can be told. The files are read below root: the system's own when it
// is empty, a copy of them for a test.
int processors(const QString &root = QString());

} // namespace CpuQuota
