# Shared by the benchmark scripts: paired timing of two commands.
# Needs $rounds set by the caller.

now() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

# The median of a list of numbers, one per line on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pair LABEL "A command" "B command": prints the median of A/B over the rounds.
pair() {
  local label=$1 a=$2 b=$3 ratios=() ta tb t0
  eval "$a" >/dev/null 2>&1; eval "$b" >/dev/null 2>&1   # warm up, hot cache
  for ((i = 0; i < rounds; i++)); do
    t0=$(now); eval "$a" >/dev/null 2>&1; ta=$(( $(now) - t0 ))
    t0=$(now); eval "$b" >/dev/null 2>&1; tb=$(( $(now) - t0 ))
    ratios+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.4f", a / b }')")
    last_a=$ta; last_b=$tb
  done
  printf '%-58s %6.2fx   (last: %ss vs %ss)\n' "$label" "$(printf '%s\n' "${ratios[@]}" | median)" \
    "$(seconds "$last_a")" "$(seconds "$last_b")"
}
