# Sourced by scripts/test.sh and scripts/demo.sh: the one configuration of the release build, which both
# share. A cache variable that one of them set differently (QIM_WERROR) would change every compile
# command, and the other would rebuild the whole tree from scratch.
configure_release() {
  cmake --preset release -DQIM_WERROR=ON >/dev/null
}
