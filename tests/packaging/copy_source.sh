#!/usr/bin/env bash
# Copies the sources of a tree, and nothing a build put there:
#   tests/packaging/copy_source.sh SOURCE DESTINATION
# In a git checkout the tracked files as they are in the working tree;
# elsewhere (an unpacked source archive) every file but those of any build
# folder, whatever its name (a folder holding CMakeCache.txt). A build
# writing beside the copy (ctest -j in build/, rel/, ...) cannot change it.
set -euo pipefail
source=$1
destination=$2
mkdir -p "$destination"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source" ls-files -z --cached |
    while IFS= read -r -d '' file; do
      if [ -e "$source/$file" ]; then printf '%s\0' "$file"; fi
    done |
    tar -C "$source" --null -T - -cf - | tar -C "$destination" -xf -
else
  excludes=(--exclude=./.git)
  while IFS= read -r -d '' cache; do
    excludes+=("--exclude=./$(dirname "${cache#"$source"/}")")
  done < <(find "$source" -name CMakeCache.txt -print0)
  tar -C "$source" "${excludes[@]}" -cf - . | tar -C "$destination" -xf -
fi
