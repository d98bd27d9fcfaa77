# Median and maximum of each step over the runs that dictation_steps.awk printed, one row each.
#
#   awk -f step_figures.awk RUN_LINES

{
  for (i = 1; i <= NF; i++) {
    split($i, pair, "=")
    if (!(pair[1] in seen)) {
      seen[pair[1]] = 1
      order[++names] = pair[1]
    }
    if (pair[2] != "-") values[pair[1], ++count[pair[1]]] = pair[2] + 0
  }
}

END {
  printf "%-20s %8s %8s %5s\n", "step (ms)", "median", "max", "runs"
  for (k = 1; k <= names; k++) {
    name = order[k]
    c = count[name] + 0
    if (c == 0) {
      printf "%-20s %8s %8s %5d\n", name, "-", "-", 0
      continue
    }
    # Insertion sort: ten-odd values.
    for (i = 1; i <= c; i++) sorted[i] = values[name, i]
    for (i = 2; i <= c; i++) {
      v = sorted[i]
      for (j = i - 1; j >= 1 && sorted[j] > v; j--) sorted[j + 1] = sorted[j]
      sorted[j + 1] = v
    }
    median = (c % 2) ? sorted[(c + 1) / 2] : (sorted[c / 2] + sorted[c / 2 + 1]) / 2
    printf "%-20s %8s %8d %5d\n", name, median, sorted[c], c
  }
}
