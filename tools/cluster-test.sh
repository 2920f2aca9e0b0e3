#!/bin/bash
# `make cluster-test`: a single-node Slurm cluster on 127.0.0.1, private to
# this run (its own munge key and socket, its own ports, state and spool in
# a temporary folder), and the package's replicate runner on it through
# future.batchtools with inst/templates/slurm.tmpl: tools/cluster-test.R
# checks that every result is identical to plan(sequential) with the same
# seed and reports the jobs and the time of each call. Every daemon started
# here is stopped by its process id when the script ends, also on failure.
# Needs root (the daemons run as root) and the Debian packages slurm-wlm,
# munge and r-cran-future.batchtools (the Makefile installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

dir=$(mktemp -d /tmp/brenzel-slurm.XXXXXX)
chmod 700 "$dir"
pids=()
stop_daemons() {
    local pid
    # Jobs still running (after a failure) go first, so that no job step
    # outlives the daemons; this cluster holds only this run's jobs.
    if [ -n "${SLURM_CONF:-}" ] && [ "${#pids[@]}" -ge 3 ]; then
        scancel --full --quiet --user="$USER" 2>/dev/null || true
        for _ in $(seq 20); do
            [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
            sleep 0.5
        done
    fi
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        # Wait (at most 10 s) for it to go, then make sure.
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        kill -9 "$pid" 2>/dev/null || true
    done
    if [ "${KEEP_SLURM_DIR:-}" = "" ]; then rm -rf "$dir"; else echo "cluster: kept $dir"; fi
}
trap stop_daemons EXIT
trap 'exit 1' INT TERM

# Waits up to $1 seconds for the file $2 to hold a process id; prints it.
wait_for_pid() {
    local n
    for n in $(seq $(($1 * 5))); do
        if [ -s "$2" ]; then cat "$2"; return 0; fi
        sleep 0.2
    done
    echo "cluster: no pid file $2" >&2
    return 1
}

# munge: a fresh key, a socket in the folder.
mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/jobs"
chmod 700 "$dir/munge"
mungekey --create --keyfile="$dir/munge/munge.key" >/dev/null 2>&1 ||
    dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 2>/dev/null
chmod 600 "$dir/munge/munge.key"
munged --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
    --seed-file="$dir/munge/munged.seed" --force
pids+=("$(wait_for_pid 10 "$dir/munge/munged.pid")")

ports=($(Rscript -e 'cat(parallelly::freePort(), parallelly::freePort())'))
host=$(hostname -s)
cpus=$(nproc)
cat >"$dir/slurm.conf" <<CONF
ClusterName=brenzel
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/jobcomp.log
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
MailProg=/bin/true
MpiDefault=none
NodeName=node1 NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=main Nodes=node1 Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$dir/slurm.conf"
# batchtools lists the jobs with squeue --user=$USER: with USER unset (as
# under some CI runners) it would see none and take running jobs for lost.
export USER="${USER:-$(id -un)}"

slurmctld -c -f "$SLURM_CONF"
pids+=("$(wait_for_pid 20 "$dir/slurmctld.pid")")
slurmd -f "$SLURM_CONF" -N node1
pids+=("$(wait_for_pid 20 "$dir/slurmd.pid")")

# The node must come up idle before jobs go to it.
for _ in $(seq 60); do
    state=$(sinfo -h -N -o '%T' 2>/dev/null || true)
    [ "$state" = idle ] && break
    sleep 1
done
if [ "${state:-}" != idle ]; then
    echo "cluster: the node did not come up (state '${state:-}')"
    tail -n 20 "$dir/slurmctld.log" "$dir/slurmd.log" 2>/dev/null || true
    exit 1
fi
echo "cluster: Slurm up on 127.0.0.1 (slurmctld port ${ports[0]}, slurmd port ${ports[1]}, $cpus CPUs) in $(( $(date +%s) - started )) s"

status=0
BRENZEL_SLURM_JOBCOMP="$dir/jobcomp.log" BRENZEL_SLURM_JOBS_DIR="$dir/jobs" \
    BRENZEL_SLURMD_PID="${pids[2]}" Rscript tools/cluster-test.R || status=$?
echo "cluster: whole run $(( $(date +%s) - started )) s"
exit $status
