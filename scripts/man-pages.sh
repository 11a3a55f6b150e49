#!/usr/bin/env bash
# Writes a manual page per command of the built program (qv.1, qv-switch.1, qv-step-commit.1,
# …) into OUTDIR, converted by help2man from each command's own `--help` text; the commands
# are read from the "Commands:" list of each help text, so a new command gets its page.
# Usage: man-pages.sh QV OUTDIR
set -euo pipefail
qv="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
out="$2"
command -v help2man >/dev/null || { echo "man-pages: help2man is not installed (scripts/packages.txt)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rm -rf "$out.new" && mkdir -p "$out.new"
# Plain text at one width, wide enough that no line wraps (groff fills the paragraphs): the
# same page on every machine.
export NO_COLOR=1 COLUMNS=1000 CLICOLOR_FORCE=0 HOME="$work" XDG_CONFIG_HOME="$work/config"
export LC_ALL=C.UTF-8
unset QUORVEL_CONFIG_PATH QUORVEL_VERBOSE COMPLETE
rules="─━│┃┄┅┆┇┈┉┊┋┌┍┎┏┐┑┒┓└┕┖┗┘┙┚┛├┝┞┟┠┡┢┣┤┥┦┧┨┩┪┫┬┭┮┯┰┱┲┳┴┵┶┷┸┹┺┻┼╭╮╯╰═║╔╗╚╝╠╣╦╩╬"

# The names in the "Commands:" list of a help text ("help" is the help command itself).
subcommands() {
  awk '/^Commands:/ {on = 1; next} on && /^$/ {exit} on && /^  [a-z][a-z0-9-]* / {print $1}' | grep -vx help || true
}

# page WORDS...: the page of `qv WORDS...`, and of each of its subcommands.
page() {
  local name="qv${*:+-}$(IFS=-; echo "$*")"
  local help; help="$("$qv" "$@" --help)"
  # The summary line ("qv step commit - Stage and commit …"): the words after the name.
  local about; about="$("$qv" "$@" -h | sed -n '1{s/^qv[a-z -]* - //;s/[.]$//;p}')"
  # help2man names the page after the program it runs: a wrapper of that name runs the command.
  # The rules of the help texts' tables go (a manual page is laid out by groff).
  printf '#!/bin/sh\n"%s" %s "$@" | sed "/^[ %s]*$/d"\n' "$qv" "$*" "$rules" >"$work/$name"
  chmod +x "$work/$name"
  help2man --no-info --no-discard-stderr --section=1 --source="qv" --name="$about" \
    --version-string="$("$qv" --version | sed 's/^qv //')" --output="$out.new/$name.1" "$work/$name"
  local sub
  for sub in $(printf '%s\n' "$help" | subcommands); do page "$@" "$sub"; done
}
page
# `git qv` is the same program.
ln -s qv.1 "$out.new/git-qv.1"
rm -rf "$out" && mv "$out.new" "$out"
echo "man-pages: $(ls "$out" | wc -l) pages in $out"
