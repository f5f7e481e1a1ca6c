#!/usr/bin/env bash
# A two-task Slurm array job of `ixo-bench compare --shard auto` on a
# one-node cluster of the project's own (tools/slurm_cluster.sh), each task
# a machine of its own name, and the merge of the two reports: it must hold
# every pair of the suite, each measured by one task.
#   slurm_array_test.sh IXO_BENCH BUILD_DIR SLURM_CLUSTER_SH
# Exit status 77 (skipped) with the reason when the cluster cannot come up.
set -euo pipefail

bench=$1
build=$2
cluster=$3
dir=$(mktemp -d /tmp/ixo-slurm-XXXXXX)

stop() {
  "$cluster" stop "$dir/cluster" >/dev/null 2>&1 || true
  [ -n "${watchdog:-}" ] && kill "$watchdog" 2>/dev/null || true
  rm -rf "$dir"
}
trap stop EXIT

if ! up=$("$cluster" start "$dir/cluster" 2>&1); then
  echo "skipped: ${up##*cannot bring Slurm up: }"
  exit 77
fi
export "${up##*$'\n'}"  # SLURM_CONF=...
# Should this script be killed outright, the cluster goes all the same.
setsid bash -c "while kill -0 $$ 2>/dev/null; do sleep 1; done; '$cluster' stop '$dir/cluster'" \
  </dev/null >/dev/null 2>&1 &
watchdog=$!

cat >"$dir/task.sh" <<TASK
#!/usr/bin/env bash
exec "$bench" compare --runs 3 --warmup 1 --shard auto --machine "task-\$SLURM_ARRAY_TASK_ID" \
  --json "$dir/part-\$SLURM_ARRAY_TASK_ID.json" "$build/suite" "$build/suite-clang"
TASK
chmod +x "$dir/task.sh"
if ! sbatch --wait --quiet --array=1-2 --output="$dir/task-%a.out" "$dir/task.sh"; then
  echo "the array job failed:"
  cat "$dir"/task-*.out
  exit 1
fi

"$bench" merge --json "$dir/merged.json" "$dir/part-1.json" "$dir/part-2.json"

python3 - "$dir" "$build/suite" <<'CHECK'
import json, os, sys
folder, suite = sys.argv[1], sys.argv[2]
folders = sorted(name for name in os.listdir(suite) if os.path.isdir(os.path.join(suite, name)))
parts = [json.load(open(os.path.join(folder, f"part-{k}.json"))) for k in (1, 2)]
# Every benchmark of the suite: a folder, or a folder's sizes (NAME/SIZE).
expected = parts[0]["shard"]["names"]
assert sorted({name.split("/")[0] for name in expected}) == folders, (expected, folders)
for k, part in enumerate(parts, 1):
    assert part["shard"]["source"] == "slurm", part["shard"]
    assert part["shard"]["index"] == k and part["shard"]["count"] == 2, part["shard"]
    assert part["machine"]["name"] == f"task-{k}", part["machine"]["name"]
    assert part["shard"]["names"] == expected, part["shard"]["names"]
held = [sorted(p["name"] for p in part["comparisons"][0]["pairs"]) for part in parts]
assert not set(held[0]) & set(held[1]), held
merged = json.load(open(os.path.join(folder, "merged.json")))
names = [p["name"] for p in merged["comparisons"][0]["pairs"]]
assert names == expected, (names, expected)
assert all(p["ratio"] is not None for p in merged["comparisons"][0]["pairs"])
assert merged["comparisons"][0]["geometric_mean"] is not None
assert [m["machine"] for m in merged["merged"]] == ["task-1", "task-2"], merged["merged"]
print(f"merged {len(names)} pairs from two array tasks: {held[0]} and {held[1]}")
CHECK
