# bash completion for the QIM suite: qim (its commands, their options, the files each command reads)
# and the virtual PC's commands qimpc, qimview, pcx2qim and qimdemo. Installed for each command name
# into bash-completion's folder, which loads it when the command is first completed.

# The files a qim command reads, by extension (either case: DOS names are often upper case).
_qim_extensions() {
  case $1 in
    info | topng | toppm | topcx | show | thumbnail) echo 'qim' ;;
    frompng) echo 'png' ;;
    fromppm) echo 'ppm|pgm|pbm|pnm' ;;
    frompcx) echo 'pcx' ;;
    # Told by their contents; offered by the names pictures usually have.
    from) echo 'png|ppm|pgm|pbm|pnm|pcx|jpg|jpeg|gif|bmp|tif|tiff|webp' ;;
  esac
}

# Options of each qim command, as its --help lists them.
_qim_options() {
  local convert='-o --output -f --force -j --jobs -v --verbose -q --quiet'
  case $1 in
    info) echo '-v --verbose --json' ;;
    topng | toppm | topcx) echo "$convert" ;;
    frompng | fromppm | frompcx | from) echo "$convert --fit --fill --quantize --colors --border --no-dither" ;;
    show) echo '--scaling' ;;
    thumbnail) echo '-s --size' ;;
  esac
  echo '-h --help --version'
}

# Files whose extension is one of $1 ('qim', 'ppm|pgm'), in either case, and directories.
_qim_files() {
  local ext=$1 cur=$2 IFS=$'\n' f suffix
  COMPREPLY=()
  for f in $(compgen -d -- "$cur"); do COMPREPLY+=("$f/"); done
  for f in $(compgen -f -- "$cur"); do
    [ -d "$f" ] && continue
    suffix=${f##*.}
    [[ $f == *.* && "|$ext|" == *"|${suffix,,}|"* ]] && COMPREPLY+=("$f")
  done
  # A directory goes on (no space after its slash).
  compopt -o nospace 2> /dev/null
  [ ${#COMPREPLY[@]} -eq 1 ] && [ "${COMPREPLY[0]%/}" = "${COMPREPLY[0]}" ] && compopt +o nospace 2> /dev/null
  return 0
}

_qim() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands='info topng toppm topcx frompng fromppm frompcx from show thumbnail help'
  local command='' i
  for ((i = 1; i < COMP_CWORD; ++i)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  if [ -z "$command" ]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '-h --help --version' -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return 0
  fi
  if [ "$command" = help ]; then
    [ "$COMP_CWORD" -eq $((i + 1)) ] && COMPREPLY=($(compgen -W "${commands% help}" -- "$cur"))
    return 0
  fi
  # Option values.
  case $prev in
    -o | --output)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2> /dev/null
      return 0 ;;
    --scaling) COMPREPLY=($(compgen -W 'whole fit' -- "$cur")); return 0 ;;
    --colors) COMPREPLY=(16); return 0 ;;
    -j | --jobs | -s | --size | --border) COMPREPLY=(); return 0 ;;
  esac
  if [[ $cur == --*=* ]]; then
    local option=${cur%%=*} value=${cur#*=}
    case $option in
      --scaling) COMPREPLY=($(compgen -W 'whole fit' -- "$value")) ;;
      --colors) COMPREPLY=(16) ;;
      --output) COMPREPLY=($(compgen -f -- "$value")) ;;
    esac
    return 0
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_qim_options "$command")" -- "$cur"))
    return 0
  fi
  local ext
  ext=$(_qim_extensions "$command")
  if [ -n "$ext" ]; then
    _qim_files "$ext" "$cur"
    compopt -o filenames 2> /dev/null
  fi
  return 0
}

# qimpc and its three links: the virtual PC's options, and after them a program or a base name.
_qimpc() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local self=${COMP_WORDS[0]##*/}
  local options='-c --headless --drive --keys --keys-file --screenshot --record --audio --capture-dir
                 --scale --fullscreen --scaling --no-sound --speed --help --version'
  local programs='QIMVIEW PCX2QIM QIMDEMO QIMGRAB'
  case $prev in
    --drive | --capture-dir)
      COMPREPLY=($(compgen -d -- "$cur")); compopt -o filenames 2> /dev/null; return 0 ;;
    --screenshot) _qim_files png "$cur"; compopt -o filenames 2> /dev/null; return 0 ;;
    --record) _qim_files gif "$cur"; compopt -o filenames 2> /dev/null; return 0 ;;
    --audio) _qim_files wav "$cur"; compopt -o filenames 2> /dev/null; return 0 ;;
    --keys-file) COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2> /dev/null; return 0 ;;
    --scaling) COMPREPLY=($(compgen -W 'whole fit' -- "$cur")); return 0 ;;
    -c) COMPREPLY=($(compgen -W "$programs DIR CD MD RD DEL REN COPY TYPE CLS VER ECHO EXIT MEM" -- "${cur^^}"))
        return 0 ;;
    --keys | --scale | --speed) COMPREPLY=(); return 0 ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return 0
  fi
  case $self in
    qimpc)
      # The program's name, once; what follows it is its command tail.
      local i
      for ((i = 1; i < COMP_CWORD; ++i)); do
        case ${COMP_WORDS[i]} in
          -c | --drive | --keys | --keys-file | --screenshot | --record | --audio | --capture-dir | --scale | \
            --scaling | --speed) ((++i)) ;;
          -*) ;;
          *) return 0 ;;
        esac
      done
      COMPREPLY=($(compgen -W "$programs" -- "${cur^^}")) ;;
    pcx2qim)
      # Its argument is a base name: the PCX files of drive C: (the current directory or --drive).
      local drive=. i f
      for ((i = 1; i < COMP_CWORD; ++i)); do
        [ "${COMP_WORDS[i]}" = --drive ] && drive=${COMP_WORDS[i + 1]}
      done
      COMPREPLY=()
      for f in "$drive"/*.[pP][cC][xX]; do
        [ -f "$f" ] || continue
        f=${f##*/}
        f=${f%.*}
        [[ $f == "$cur"* ]] && COMPREPLY+=("$f")
      done ;;
  esac
  return 0
}

complete -F _qim qim
complete -F _qimpc qimpc qimview pcx2qim qimdemo
