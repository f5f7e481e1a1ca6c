# Which folder of the runner may include which: the table the build
# enforces. Each entry is a folder (or "model" for the files at runner/'s
# top that every folder shares) and the folders it may include besides its
# own. The command layer (cli) may include every folder; main.cpp and the
# tests may include everything.
set(IXO_RUNNER_LAYOUT
  "stats:"
  "model:stats"
  "check:"
  "measure:model,stats,check"
  "compare:model,stats"
  "report:model,stats,compare,results"
  "results:model,stats"
  "serve:model,stats,compare,report,results"
  "cli:model,stats,check,measure,compare,report,results,serve")

# The folders that may apply the verdict rule (stats/verdict.hpp's
# verdict_for): compare/ judges, stats/ holds the rule. Every other folder
# shows the verdicts compare/ gave (the history, the gate, the pairs) and
# decides none of its own, so "slower" and "passed" have one source.
set(IXO_RUNNER_JUDGES compare stats)
