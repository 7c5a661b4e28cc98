# Sourced by the shell benchmarks: the pids of a process and every descendant
# (web, network, sandbox processes), found through /proc.
tree_pids() {
  local all=("$1") frontier=("$1") next p
  while ((${#frontier[@]})); do
    next=()
    for p in "${frontier[@]}"; do
      for c in $(grep -l "^PPid:[[:space:]]*$p$" /proc/[0-9]*/status 2>/dev/null | cut -d/ -f3); do
        next+=("$c"); all+=("$c")
      done
    done
    frontier=("${next[@]}")
  done
  echo "${all[@]}"
}
