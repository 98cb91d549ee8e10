#!/usr/bin/env bash
# The shell completions as a shell runs them. bash: the completion functions driven with COMP_WORDS and
# COMP_CWORD set, as bash sets them when TAB is pressed, in a folder of pictures of every kind; each case
# the words typed and the sorted completions wanted. zsh: the file parses, and compinit takes it for
# each of the suite's commands.
#   completions_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# shellcheck source=/dev/null
source "$source_dir/completions/qim.bash"
cd "$scratch"
mkdir sub pictures
touch A.qim b.QIM c.png D.PCX e.ppm f.PGM h.JPG i.webp notes.txt pictures/G.PCX

# complete "WORDS TYPED" (a trailing space: a new, empty word) -> the completions, sorted, one line.
complete_line() {
  local line=$1
  read -r -a COMP_WORDS <<< "$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local function=_qim
  [ "${COMP_WORDS[0]}" = qim ] || function=_qimpc
  "$function" 2> /dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# typed | wanted
cases=(
  "qim |from frompcx frompng fromppm help info show thumbnail topcx topng toppm"
  "qim to|topcx topng toppm"
  "qim --|--help --version"
  "qim info |A.qim b.QIM pictures/ sub/"
  "qim info -v |A.qim b.QIM pictures/ sub/"
  "qim topng A|A.qim"
  "qim frompng |c.png pictures/ sub/"
  "qim fromppm |e.ppm f.PGM pictures/ sub/"
  "qim frompcx |D.PCX pictures/ sub/"
  "qim frompcx pictures/|pictures/G.PCX"
  "qim from |D.PCX c.png e.ppm f.PGM h.JPG i.webp pictures/ sub/"
  "qim from --qu|--quantize --quiet"
  "qim frompcx --fi|--fill --fit"
  "qim frompng --f|--fill --fit --force"
  "qim info --|--help --json --verbose --version"
  "qim show --scaling |fit whole"
  "qim frompng --colors |16"
  "qim help from|from frompcx frompng fromppm"
  "qim help info |"
  "qimpc |PCX2QIM QIMDEMO QIMGRAB QIMVIEW"
  "qimpc --headless qimv|QIMVIEW"
  "qimpc --drive |pictures sub"
  "qimpc --drive sub QIMVIEW |"
  "qimpc --scaling |fit whole"
  "qimview --no|--no-sound"
  "pcx2qim |D"
  "pcx2qim --drive pictures |G"
)
for c in "${cases[@]}"; do
  typed=${c%%|*} wanted=${c#*|}
  got=$(complete_line "$typed")
  if [ "$got" != "$wanted" ]; then
    echo "FAIL: '$typed' completes to '$got', not '$wanted'" >&2
    failures=$((failures + 1))
  fi
done

if command -v zsh > /dev/null; then
  zsh -n "$source_dir/completions/_qim" || { echo "FAIL: _qim does not parse" >&2; failures=$((failures + 1)); }
  taken=$(zsh -f -c "fpath=('$source_dir/completions' \$fpath); autoload -Uz compinit; compinit -u -d '$scratch/zcompdump';
                     print -r -- \$_comps[qim] \$_comps[qimpc] \$_comps[qimview] \$_comps[pcx2qim] \$_comps[qimdemo]")
  [ "$taken" = "_qim _qim _qim _qim _qim" ] || { echo "FAIL: zsh's compinit takes _qim for: '$taken'" >&2; failures=$((failures + 1)); }
fi
[ "$failures" = 0 ] || exit 1
echo "completions: ${#cases[@]} bash cases and zsh's compinit"
