#!/usr/bin/env bash
# usage: busyloops.sh
#
# Keeps half of the processors that this machine lets us run on busy, each with an endless loop: the online
# processors narrowed by the affinity mask and by any CPU quota of our control groups. Prints the number of
# loops and their process ids on one line, then "busy".
set -euo pipefail

usable=$(nproc)
narrow() { ((usable <= $1)) || usable=$1; }

# Each ancestor's quota also holds, and a part of a processor still takes one to run on.
quota() {
    local quota=$1 period=$2
    [[ $quota != max && $quota -gt 0 ]] || return 0
    narrow $(((quota + period - 1) / period))
}
while IFS=: read -r _ controllers path; do
    while :; do
        if [[ -z $controllers && -r /sys/fs/cgroup$path/cpu.max ]]; then
            quota $(</sys/fs/cgroup"$path"/cpu.max)
        elif [[ ,$controllers, == *,cpu,* && -r /sys/fs/cgroup/cpu$path/cpu.cfs_quota_us ]]; then
            quota "$(</sys/fs/cgroup/cpu"$path"/cpu.cfs_quota_us)" "$(</sys/fs/cgroup/cpu"$path"/cpu.cfs_period_us)"
        fi
        [[ -n $path && $path != / ]] || break
        path=${path%/*}
    done
done </proc/self/cgroup

loops=$(((usable + 1) / 2))
pids=()
for _ in $(seq "$loops"); do
    while :; do :; done &
    pids+=($!)
done
echo "$loops ${pids[*]}"
echo busy
wait
