# Sourced by the benchmarks that compare with nginx: one run of each swings
# by up to a quarter on a shared 2-core machine, so each pair of runs is
# repeated (--rounds) and the comparison made on medians.

# median N...: the median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{v[NR] = $1} END {if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# to_ms LATENCY: wrk's latency (691.00us, 4.62ms, 1.02s) in milliseconds.
to_ms() {
  awk -v t="$1" 'BEGIN {
    if (t ~ /us$/) printf "%.2f\n", t / 1000
    else if (t ~ /ms$/) printf "%.2f\n", t + 0
    else if (t ~ /s$/) printf "%.2f\n", t * 1000
    else print 0 }'
}
