/*
 * Turns fixed script templates into the text a shell evaluates: the wrapper functions, the fish
 * stub that loads one, and the completion definitions. A public function picks a template,
 * fills_for computes the replacements for one command name, and fill splices them in; no state is
 * kept and nothing is run here. The wrappers share one protocol: make a temporary file, pass its
 * path in QUORVEL_DIRECTIVE_CD_FILE, run the program, change to the directory written there, and
 * remove the file. The shell has to do this itself, because a child process cannot change its
 * parent's directory.
 */
#include "shell/scripts.hpp"

#include <utility>
#include <vector>

#include "utils/product.hpp"

namespace qv::shell {
namespace {

// The templates hold @CMD@ (the command name), @CMD_@ (the name with "_" for "-"),
// @SHELL@ (the shell's display name), @FN@ (the completion function) and @DOCS@ (the
// documentation site). The scripts are full of braces, so markers of their own keep the
// replacement from touching shell syntax.
using Fills = std::vector<std::pair<std::string_view, std::string>>;

// Copies the text once from left to right and, at an "@", tries the markers in turn. Inserted
// values go straight to the output and are not scanned again, so a value that contains "@" cannot
// trigger another replacement. An "@" that starts no marker is copied as it stands, which the
// scripts rely on for syntax such as "$@", "${args[@]}" and PowerShell's @args. With the command
// git-qv, "_@CMD@_lazy_complete" becomes "_git-qv_lazy_complete".
std::string fill(std::string_view text, const Fills& fills) {
  std::string out;
  out.reserve(text.size() + 256);
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == '@') {
      for (const auto& [marker, value] : fills) {
        // substr clips at the end of the text, so a marker cut off there compares unequal instead
        // of reading past it.
        if (text.substr(i, marker.size()) == marker) {
          out += value;
          // Jumps over the whole marker, so its closing "@" is not taken for the start of another
          // one.
          i += marker.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Gives a form of the name for use inside function names: git-qv becomes git_qv. Characters other
// than "-" pass through unchanged.
std::string underscored(std::string_view cmd) {
  std::string out(cmd);
  for (auto& c : out)
    if (c == '-') c = '_';
  return out;
}

// Only the bash template contains @SHELL@, so callers filling other templates may leave shell_name
// empty.
Fills fills_for(std::string_view cmd, std::string_view shell_name = {}) {
  // The order is free: "@CMD_@" and "@CMD@" differ at their fifth character, so neither matches in
  // place of the other. @FN@ comes from completion_function_name, so the init scripts and the
  // registrations agree on the function they call and define.
  return {{"@CMD_@", underscored(cmd)},
          {"@CMD@", std::string(cmd)},
          {"@SHELL@", std::string(shell_name)},
          {"@FN@", completion_function_name(cmd)},
          {"@DOCS@", std::string(utils::kDocsSite)}};
}

// The development form: builds the program in the source checkout (the current directory)
// quietly and runs it under the command's name.
constexpr std::string_view kBashTemplate = R"SH(# quorvel shell integration for @SHELL@

# Only initialize if @CMD@ is available (in PATH or via QUORVEL_BIN)
if command -v @CMD@ >/dev/null 2>&1 || [[ -n "${QUORVEL_BIN:-}" ]]; then
    @CMD@() {
        # "--source" counts only as the first argument: later ones belong to the command.
        local use_source=false
        if [[ "${1-}" == "--source" ]]; then
            use_source=true
            shift
        fi
        local -a args=("$@")

        # Completion mode: the program answers before it parses its arguments.
        if [[ -n "${COMPLETE:-}" ]]; then
            command "${QUORVEL_BIN:-@CMD@}" "${args[@]}"
            return
        fi

        # The prompt state, put back by the clean-up.
        local prompt_was_set=0 prompt_old="" prompt_declared=0 prompt_exported=0 prompt_armed=1
        if [[ -n "${PROMPT_COMMAND+set}" ]]; then
            prompt_was_set=1
            prompt_old="$PROMPT_COMMAND"
        fi
        local prompt_decl
        if prompt_decl="$(builtin declare -p PROMPT_COMMAND 2>/dev/null)"; then
            prompt_declared=1
            prompt_decl="${prompt_decl#declare -}"
            [[ "${prompt_decl%% *}" == *x* ]] && prompt_exported=1
        fi
        if [[ "$-" == *a* ]] || ! (PROMPT_COMMAND=x) 2>/dev/null; then
            prompt_armed=0
        fi

        local cd_file
        cd_file="$(mktemp)" || return
        local cd_name="${cd_file##*/}"
        local owner="_@CMD_@_cleanup_${cd_name//[^a-zA-Z0-9_]/_}"

        # An EXIT trap inherited into a subshell is listed but inactive: never take it over.
        local old_exit old_exit_cmd="" own_exit=0
        old_exit="$(builtin trap -p EXIT)"
        if { [[ "${BASH_SUBSHELL:-0}" -eq 0 ]] || [[ -z "$old_exit" ]]; } &&
            { [[ "$-" != *i* ]] || ((prompt_armed)); }; then
            own_exit=1
        fi
        if [[ -n "$old_exit" ]]; then
            local old_exit_quoted="${old_exit#trap -- }"
            old_exit_quoted="${old_exit_quoted% EXIT}"
            builtin eval "old_exit_cmd=$old_exit_quoted"
        fi

        local q_file q_old q_old_exit q_hook hook
        printf -v q_file '%q' "$cd_file"
        printf -v q_old '%q' "$prompt_old"
        printf -v q_old_exit '%q' "$old_exit"
        hook="if $owner prompt \"\$?\"; then builtin eval $q_old; else builtin eval $q_old; fi"
        printf -v q_hook '%q' "$hook"

        # One-off clean-up, called with an event (normal, prompt, exit) and a status.
        builtin eval "$owner() {
            local cleanup_status=\"\${2:-0}\" cd_status=0
            if (( $own_exit )); then builtin trap - EXIT; fi
            if [[ -s $q_file ]]; then
                builtin cd -- \"\$(<$q_file)\" || cd_status=\$?
            fi
            command rm -f -- $q_file
            if [[ \"\${PROMPT_COMMAND-}\" == $q_hook ]]; then
                if (( $prompt_was_set )); then
                    PROMPT_COMMAND=$q_old
                else
                    if (( $prompt_declared )); then builtin unset 'PROMPT_COMMAND[0]'; else builtin unset PROMPT_COMMAND; fi
                    if (( $prompt_exported )); then builtin export PROMPT_COMMAND; fi
                fi
            fi
            if (( $own_exit )) && [[ -n $q_old_exit ]]; then builtin eval $q_old_exit; fi
            builtin unset -f $owner
            if [[ \"\$1\" == normal && \"\$cleanup_status\" -eq 0 ]]; then return \"\$cd_status\"; fi
            return \"\$cleanup_status\"
        }"

        # Ctrl-C unwinds this function; the next prompt then cleans up.
        if ((prompt_armed)); then
            PROMPT_COMMAND="$hook"
        fi

        local -a execution
        if [[ "$use_source" == true ]]; then
            execution=(bash -c 'cmake --build build/release --target qv >/dev/null && exec -a "$0" build/release/qv "$@"' @CMD@ "${args[@]}")
        else
            execution=("${QUORVEL_BIN:-@CMD@}" "${args[@]}")
        fi

        # A non-interactive shell that exits during the run still cleans up.
        if ((own_exit)); then
            if [[ -n "$old_exit" ]]; then
                local q_old_exit_cmd
                printf -v q_old_exit_cmd '%q' "$old_exit_cmd"
                builtin trap -- "$owner exit \"\$?\"; builtin eval $q_old_exit_cmd" EXIT
            else
                builtin trap -- "$owner exit \"\$?\"" EXIT
            fi
        fi

        local exit_code=0
        if ((prompt_armed)) && ((prompt_exported)); then
            PROMPT_COMMAND="$prompt_old" QUORVEL_DIRECTIVE_CD_FILE="$cd_file" command "${execution[@]}" || exit_code=$?
        else
            QUORVEL_DIRECTIVE_CD_FILE="$cd_file" command "${execution[@]}" || exit_code=$?
        fi

        "$owner" normal "$exit_code"
    }

    # Completions load from the program at the first request.
    _@CMD@_lazy_complete() {
        if ! builtin declare -F @FN@ >/dev/null; then
            builtin eval "$(QUORVEL_COMPLETE_NAME="@CMD@" COMPLETE=bash command "${QUORVEL_BIN:-@CMD@}" 2>/dev/null)" || return
            builtin declare -F @FN@ >/dev/null || return
        fi
        @FN@ "$@"
    }
    complete -o nospace -o bashdefault -F _@CMD@_lazy_complete @CMD@
fi)SH";

// Defines the zsh wrapper and a small completer that loads the real one. The status is read first
// in the always block, because a later command would replace it; a failed cd counts only after a
// successful run, so status 3 stays 3 while 0 becomes the cd's status. The lazy completer
// evaluates the program's registration, then checks that @FN@ exists before calling it, so a
// failed load ends there. compdef is tested because it exists only after compinit. The raw string
// needs its SH delimiter: "$(<"$cd_file")" contains )" and would end a plain one.
constexpr std::string_view kZshTemplate = R"SH(# quorvel shell integration for zsh
#
# Completions need zsh's completion system. Without it, add this before the init line:
#   autoload -Uz compinit && compinit  # add before this line in .zshrc

# Only initialize if @CMD@ is available (in PATH or via QUORVEL_BIN)
if command -v @CMD@ >/dev/null 2>&1 || [[ -n "${QUORVEL_BIN:-}" ]]; then
    @CMD@() {
        # "--source" counts only as the first argument: later ones belong to the command.
        local use_source=false
        local -a args
        args=("$@")
        if [[ "${1-}" == "--source" ]]; then
            use_source=true
            shift args
        fi

        # Completion mode: the program answers before it parses its arguments.
        if [[ -n "${COMPLETE:-}" ]]; then
            command "${QUORVEL_BIN:-@CMD@}" "${args[@]}"
            return
        fi

        local cd_file
        cd_file="$(mktemp)"

        local -a execution
        if [[ "$use_source" == true ]]; then
            execution=(bash -c 'cmake --build build/release --target qv >/dev/null && exec -a "$0" build/release/qv "$@"' @CMD@ "${args[@]}")
        else
            execution=("${QUORVEL_BIN:-@CMD@}" "${args[@]}")
        fi

        # The always block runs also when the command is interrupted.
        local exit_code=0
        {
            QUORVEL_DIRECTIVE_CD_FILE="$cd_file" command "${execution[@]}"
        } always {
            exit_code=$?
            if [[ -s "$cd_file" ]]; then
                builtin cd -- "$(<"$cd_file")"
                local cd_status=$?
                if (( exit_code == 0 )); then
                    exit_code=$cd_status
                fi
            fi
            command rm -f "$cd_file"
        } || :
        return "$exit_code"
    }

    # Completions load from the program at the first request.
    _@CMD@_lazy_complete() {
        if (( ! $+functions[@FN@] )); then
            builtin eval "$(QUORVEL_COMPLETE_NAME="@CMD@" COMPLETE=zsh command "${QUORVEL_BIN:-@CMD@}" 2>/dev/null)" || return
            (( $+functions[@FN@] )) || return
        fi
        @FN@ "$@"
    }
    if (( $+functions[compdef] )); then
        compdef _@CMD@_lazy_complete @CMD@
        zstyle ':completion:*:@CMD@:*' list-max 1
        zstyle ':completion:*:*:@CMD@:*' list-grouped false
    fi
fi)SH";

// The clean-up and run functions take their names from the temporary file, so runs do not collide:
// for qv, /tmp/tmp.Ab gives _qv_cleanup__tmp_tmp.Ab, and the same with _run. --inherit-variable
// copies the values at definition, because the wrapper's locals are gone when the event handler
// fires after an interruption. The clean-up erases both functions, so after a direct call nothing
// is left for fish_postexec to run. $status has to be saved right after each call. A failing
// program's status wins; otherwise the result of cd is returned.
constexpr std::string_view kFishTemplate = R"SH(# quorvel shell integration for fish
#
# This is the full function definition, output by `@CMD@ config shell init fish`.
# It's sourced at runtime by the wrapper in ~/.config/fish/functions/@CMD@.fish.
# To override @CMD@, define your own function after this one is loaded.
# Set QUORVEL_BIN to run another @CMD@ program than the one on PATH.

function @CMD@
    # "--source" counts only as the first argument: later ones belong to the command.
    set -l use_source false
    set -l args $argv
    if test (count $args) -gt 0; and test "$args[1]" = --source
        set use_source true
        set -e args[1]
    end

    test -n "$QUORVEL_BIN"; or set -l QUORVEL_BIN (type -P @CMD@ 2>/dev/null)
    if test -z "$QUORVEL_BIN"
        echo "@CMD@: command not found" >&2
        return 127
    end

    set -l cd_file (mktemp)
    set -l cleanup_function _@CMD@_cleanup_(string replace -a / _ -- "$cd_file")
    set -l run_function {$cleanup_function}_run

    # The function that launches the program: a fish that unwinds only it on Ctrl-C still
    # returns here and cleans up.
    function $run_function
        command $argv
    end

    # Also a fish_postexec handler: a fish that unwinds the whole command line on Ctrl-C
    # cleans up when that command line ends.
    function $cleanup_function --on-event fish_postexec --inherit-variable cd_file --inherit-variable cleanup_function --inherit-variable run_function
        set -l cd_status 0
        if test -s "$cd_file"
            set -l target (string collect < "$cd_file")
            builtin cd -- "$target"
            set cd_status $status
        end
        command rm -f "$cd_file"
        functions -e $run_function $cleanup_function
        return $cd_status
    end

    if test "$use_source" = true
        $run_function env QUORVEL_DIRECTIVE_CD_FILE=$cd_file bash -c 'cmake --build build/release --target qv >/dev/null && exec -a "$0" build/release/qv "$@"' @CMD@ $args
    else
        $run_function env QUORVEL_DIRECTIVE_CD_FILE=$cd_file $QUORVEL_BIN $args
    end
    set -l exit_code $status
    $cleanup_function
    set -l cleanup_status $status
    if test $exit_code -ne 0
        return $exit_code
    end
    return $cleanup_status
end

# Completions are in ~/.config/fish/completions/@CMD@.fish (installed by `@CMD@ config shell install`))SH";

// Defines a stub with the same name as the wrapper. Sourcing the program's output redefines that
// function, so the last line enters the full wrapper with the original arguments, and later calls
// in the session skip the stub. `command` is needed on both program calls, since the bare name
// would call the stub itself. $pipestatus must be saved at once, as the next command overwrites
// it: its first entry is the program's status, its second that of source.
constexpr std::string_view kFishLoaderTemplate = R"SH(# quorvel shell integration for fish
# Sources full integration from binary on first use.
# Docs: @DOCS@/shell-integration/
# Check: @CMD@ config show | Uninstall: @CMD@ config shell uninstall
function @CMD@
    # A stale completion definition calls the bare command with COMPLETE set: it must not
    # land in this stub again.
    if set -q COMPLETE
        command @CMD@ $argv
        return
    end
    command @CMD@ config shell init fish | source
    set -l init_status $pipestatus
    # A failed source leaves this stub in place: calling it again would loop.
    if test $init_status[1] -ne 0
        return $init_status[1]
    end
    if test $init_status[2] -ne 0
        return $init_status[2]
    end
    @CMD@ $argv
end)SH";

// --env lets the cd inside the function reach the caller, and --wrapped hands unknown flags
// through to the program. Output is normally captured in a file and returned after the directory
// change; with --execute or a short group such as -cx before "--" the program keeps the terminal
// instead. A negative code stands for a signal: -2 becomes 128 + 2 = 130. The directory change
// sits in the outer finally, so it happens after a failed run too, and its own finally removes
// both files even when cd fails. The completer returns an empty list when the program is absent or
// fails.
constexpr std::string_view kNuTemplate = R"SH(# quorvel shell integration for nushell 0.113+
#
# Completion: nushell does not call a custom completer while the current token starts
# with "-", so flag names do not complete.

# The program: QUORVEL_BIN when set, else the first external @CMD@ on PATH.
def "nu-bin @CMD@" [] {
    if ($env.QUORVEL_BIN? | default "" | is-not-empty) {
        $env.QUORVEL_BIN
    } else {
        let found = (which -a @CMD@ | where type == "external")
        if ($found | is-empty) { "" } else { $found | first | get path }
    }
}

export def "nu-complete @CMD@" [place] {
    # nushell 0.116 and newer pass a record, older ones the list of spans.
    let words = if ($place | describe | str starts-with "record") { $place.command } else { $place }
    let bin = (nu-bin @CMD@)
    if ($bin | is-empty) {
        return []
    }
    let result = (with-env { COMPLETE: "nu" } { ^$bin -- ...$words | complete })
    if $result.exit_code != 0 {
        return []
    }
    $result.stdout | lines | each {|line|
        let parts = ($line | split row "\t")
        if ($parts | length) >= 2 {
            { value: ($parts | get 0), description: ($parts | get 1) }
        } else {
            { value: ($parts | get 0) }
        }
    }
}

# The completer is attached through the attribute and the rest parameter stays untyped:
# a completer on a typed parameter keeps the tokens literal (no quote stripping, no "~").
@complete "nu-complete @CMD@"
export def --env --wrapped @CMD@ [...args] {
    let bin = (nu-bin @CMD@)
    if ($bin | is-empty) {
        error make { msg: "@CMD@ binary not found in PATH. Install with `cmake --build build/release` from the source tree or set $env.QUORVEL_BIN" }
    }
    let texts = ($args | each {|a| $a | into string })

    # `list` never changes directory: its output streams on through the pipeline.
    if (($texts | length) > 0) and (($texts | first) == "list") {
        ^$bin ...$args
    } else {
        let cd_file = (mktemp --tmpdir)
        let out_file = (mktemp --tmpdir)
        mut result = { exit_code: 0, output: "" }
        try {
            let before = ($texts | take while {|a| $a != "--" })
            let interactive = ($before | any {|a| $a == "--execute" or ($a | str starts-with "--execute=") or ($a =~ '^-[cvy]*x') })
            let status = if $interactive {
                try {
                    with-env { QUORVEL_DIRECTIVE_CD_FILE: $cd_file } { ^$bin ...$args }
                    0
                } catch {
                    let code = $env.LAST_EXIT_CODE
                    if $code < 0 { 128 - $code } else { $code }
                }
            } else {
                try {
                    with-env { QUORVEL_DIRECTIVE_CD_FILE: $cd_file } { ^$bin ...$args o> $out_file }
                    0
                } catch {
                    let code = $env.LAST_EXIT_CODE
                    if $code < 0 { 128 - $code } else { $code }
                }
            }
            let output = if $interactive { "" } else { open --raw $out_file }
            # A failure in the directory change must not lose a failing run's output.
            if $status != 0 and ($output | is-not-empty) {
                print --no-newline --raw $output
            }
            $result = { exit_code: $status, output: $output }
        } finally {
            try {
                if ($cd_file | path exists) and ((open --raw $cd_file | str length) > 0) {
                    cd (open --raw $cd_file)
                }
            } finally {
                try {
                    if $nu.os-info.family == "windows" {
                        rm -f $cd_file $out_file
                    } else {
                        ^rm -f $cd_file $out_file
                    }
                } catch { }
            }
        }
        if $result.exit_code != 0 {
            # The failure status without a nushell error trace.
            ^$nu.current-exe --no-config-file --no-std-lib -c $"exit ($result.exit_code)"
        } else if ($result.output | is-not-empty) {
            $result.output
        }
    }
})SH";

// Defines the PowerShell wrapper, then registers completion. Program lookups use -CommandType
// Application, because a plain Get-Command could return the function of the same name. Environment
// variables set here belong to the whole process, so finally blocks remove them: a COMPLETE left
// behind would turn the next normal run into a completion request. The temporary file starts
// empty, so a length above 0 means the program asked for a directory change. Out-String joins the
// captured lines into one text, since Invoke-Expression would otherwise evaluate each line by
// itself.
constexpr std::string_view kPowershellTemplate = R"SH(# quorvel shell integration for PowerShell
#
# Limitations compared to bash/zsh/fish:
# - Hooks using bash syntax won't work without Git Bash
#
# For full hook compatibility on Windows, install Git for Windows and use bash integration.

# Only initialize if @CMD@ is available (in PATH or via QUORVEL_BIN)
if ((Get-Command @CMD@ -ErrorAction SilentlyContinue) -or $env:QUORVEL_BIN) {
    # A simple function: an advanced one would take -D and -V as -Debug and -Verbose.
    function @CMD@ {
        $qvBin = if ($env:QUORVEL_BIN) { $env:QUORVEL_BIN } else { (Get-Command @CMD@ -CommandType Application | Select-Object -First 1).Source }
        $cdFile = [System.IO.Path]::GetTempFileName()
        $exitCode = 0
        try {
            $env:QUORVEL_DIRECTIVE_CD_FILE = $cdFile
            & $qvBin @args
            $exitCode = $LASTEXITCODE
        } finally {
            Remove-Item Env:\QUORVEL_DIRECTIVE_CD_FILE -ErrorAction SilentlyContinue
        }
        try {
            if ((Test-Path -LiteralPath $cdFile) -and ((Get-Item -LiteralPath $cdFile).Length -gt 0)) {
                $target = Get-Content -LiteralPath $cdFile -Raw
                if ($target) {
                    Set-Location -LiteralPath $target
                    if ($exitCode -eq 0) { $exitCode = $LASTEXITCODE }
                }
            }
        } finally {
            Remove-Item -LiteralPath $cdFile -ErrorAction SilentlyContinue
        }
        # Not returned: a returned value would become a line of the function's output.
        $global:LASTEXITCODE = $exitCode
        if ($exitCode -ne 0) {
            Write-Error "qv exited with code $exitCode" -ErrorAction SilentlyContinue
        }
    }

    # Completion, registered once per session; the wrapper works without it.
    $qvBinForComplete = if ($env:QUORVEL_BIN) { $env:QUORVEL_BIN } else { (Get-Command @CMD@ -CommandType Application | Select-Object -First 1).Source }
    $env:COMPLETE = "powershell"
    $env:QUORVEL_COMPLETE_NAME = "@CMD@"
    try {
        # Captured before piping: some hosts refuse to run a document in the middle of a pipeline.
        $completionScript = & $qvBinForComplete 2>$null
        if ($completionScript) {
            $completionScript | Out-String | Invoke-Expression
        }
    } catch {
    } finally {
        Remove-Item Env:\COMPLETE -ErrorAction SilentlyContinue
        Remove-Item Env:\QUORVEL_COMPLETE_NAME -ErrorAction SilentlyContinue
    }
})SH";

// Stores the argument command as text: the escaped \$ and \" keep fish from expanding it when the
// file loads, so the program is looked up again at each Tab. type -P yields a file path, which
// avoids calling the wrapper function. The program receives the words before the cursor and then
// the current token as the last word. --keep-order leaves the candidates in the program's order,
// and --exclusive keeps file names out. The line ends are ordinary literals because \n inside a
// raw string would stay two characters.
constexpr std::string_view kFishCompletionTemplate =
    "# quorvel completions for fish\n"
    R"SH(complete --keep-order --exclusive --command @CMD@ --arguments "(test -n \"\$QUORVEL_BIN\"; or set -l QUORVEL_BIN (type -P @CMD@ 2>/dev/null); and COMPLETE=fish \$QUORVEL_BIN -- (commandline --current-process --tokenize --cut-at-cursor) (commandline --current-token) 2>/dev/null)")SH"
    "\n";

// bash hands the words over as they were typed (quotes included) and split at every
// character of COMP_WORDBREAKS (":", "=" and "@" among them), and puts what COMPREPLY holds
// into the line as it is. So the words go to the program joined back and unquoted, as the
// command will receive them, and each candidate comes back without the part before the
// break (bash keeps that) and quoted for the place the cursor is in.
constexpr std::string_view kBashRegistrationTemplate = R"SH(# quorvel completions for bash
# REPLY: the word as the shell will read it, nothing expanded; open: the quote still open
# at its end ("", "'" or '"').
@FN@_dequote() {
    local raw=$1 c next i
    REPLY="" open=""
    for (( i = 0; i < ${#raw}; i++ )); do
        c=${raw:i:1}
        if [[ $open == "'" ]]; then
            if [[ $c == "'" ]]; then open=""; else REPLY+=$c; fi
        elif [[ $open == '"' ]]; then
            next=${raw:i+1:1}
            if [[ $c == '"' ]]; then
                open=""
            elif [[ $c == '\' && -n $next && ( $next == '$' || $next == '`' || $next == '"' || $next == '\' ) ]]; then
                REPLY+=$next
                i=$(( i + 1 ))
            else
                REPLY+=$c
            fi
        elif [[ $c == "'" || $c == '"' ]]; then
            open=$c
        elif [[ $c == '\' ]]; then
            i=$(( i + 1 ))
            REPLY+=${raw:i:1}
        else
            REPLY+=$c
        fi
    done
}
# REPLY: $1 written so that the shell reads it back unchanged after the open quote $2.
@FN@_quote() {
    case $2 in
        "'") REPLY=${1//\'/\'\\\'\'} ;;
        '"')
            REPLY=${1//\\/\\\\}
            REPLY=${REPLY//\$/\\\$}
            REPLY=${REPLY//\`/\\\`}
            REPLY=${REPLY//\"/\\\"}
            REPLY=${REPLY//!/\"\'!\'\"}
            ;;
        *) if [[ -n $1 ]]; then printf -v REPLY '%q' "$1"; else REPLY=""; fi ;;
    esac
}
# Whether a word bash split off holds only break characters that are no shell syntax.
@FN@_is_break() {
    local piece=$1 c i
    [[ -n $piece ]] || return 1
    for (( i = 0; i < ${#piece}; i++ )); do
        c=${piece:i:1}
        case $c in [[:space:]] | \' | \" | \< | \> | \; | \| | \& | \( | \)) return 1 ;; esac
        [[ $COMP_WORDBREAKS == *"$c"* ]] || return 1
    done
}
@FN@() {
    local IFS=$'\013' REPLY open rest=$COMP_LINE piece blank is_break=0 was_break=0 before="" i v
    local -a words=() args=() values=()
    local cword=0
    for (( i = 0; i < ${#COMP_WORDS[@]}; i++ )); do
        piece=${COMP_WORDS[i]}
        blank=0
        [[ $rest == [[:blank:]]* ]] && blank=1
        rest=${rest#"${rest%%[![:blank:]]*}"}
        rest=${rest#"$piece"}
        is_break=0
        @FN@_is_break "$piece" && is_break=1
        if (( i > 1 && !blank && (is_break || was_break) )); then
            (( i == COMP_CWORD )) && before=${words[${#words[@]}-1]}
            words[${#words[@]}-1]+=$piece
        else
            words+=("$piece")
        fi
        if (( i == COMP_CWORD )); then
            cword=$(( ${#words[@]} - 1 ))
            (( is_break )) && before=${words[cword]}
        fi
        was_break=$is_break
    done
    for v in "${words[@]}"; do
        @FN@_dequote "$v"
        args+=("$REPLY")
    done
    @FN@_dequote "$before"
    local kept=${#REPLY}
    @FN@_dequote "${words[cword]}"
    local typed=${REPLY:kept} quote_open=$open
    local answer
    answer="$(
        QUORVEL_COMPLETE_INDEX="${cword}" \
        QUORVEL_COMPLETE_TYPE="${COMP_TYPE}" \
        QUORVEL_COMPLETE_SPACE=false \
        QUORVEL_COMPLETE_IFS=$'\013' \
        COMPLETE="bash" "@CMD@" -- "${args[@]}" 2>/dev/null
    )" || return
    COMPREPLY=()
    [[ -n "$answer" ]] || return 0
    mapfile -t -d $'\013' values < <(printf '%s' "$answer")
    local common=${values[0]:kept}
    for i in "${!values[@]}"; do
        values[i]=${values[i]:kept}
        while [[ ${values[i]:0:${#common}} != "$common" ]]; do common=${common:0:${#common}-1}; done
    done
    # More than one: what they all share beyond the typed part is put in once, and the next
    # Tab lists them.
    if (( ${#values[@]} > 1 && ${#common} > ${#typed} )) && [[ -z $quote_open ]]; then
        @FN@_quote "$common" ""
        COMPREPLY=("$REPLY")
        return 0
    fi
    local dangling=1
    for v in "${values[@]}"; do
        @FN@_quote "$v" "$quote_open"
        COMPREPLY+=("$REPLY")
        @FN@_quote "${v:${#common}:1}" "$quote_open"
        [[ $REPLY == \\* ]] || dangling=0
    done
    # Quoted candidates that go on with escaped characters share a lone backslash, which bash
    # would put into the line: the shared part itself keeps it out.
    if (( ${#values[@]} > 1 && dangling )); then
        @FN@_quote "$common" "$quote_open"
        COMPREPLY+=("$REPLY")
    fi
    # No space after a candidate that goes on (an option's "=", a directory's "/", a ":").
    if [[ ${#COMPREPLY[@]} -eq 1 && "${values[0]}" != *[=/:] ]]; then
        compopt +o nospace 2>/dev/null
    fi
}
if [[ "${BASH_VERSINFO[0]}" -gt 4 || ( "${BASH_VERSINFO[0]}" -eq 4 && "${BASH_VERSINFO[1]}" -ge 4 ) ]]; then
    complete -o nospace -o bashdefault -o nosort -F @FN@ @CMD@
else
    complete -o nospace -o bashdefault -F @FN@ @CMD@
fi
)SH";

// CURRENT counts from 1 and the index sent to the program from 0, so `qv switch ma` with the
// cursor on the third word sends 2. The answer holds one candidate per line, with an optional
// description after the first colon. A value ending in "/" goes to its own group without the
// slash, "src/:folder" becoming "src:folder"; -S adds the slash back as a suffix, and -r removes
// it again when the user types one. -V keeps the program's order. The closing compdef binds @FN@
// directly, replacing the lazy completer of the init script.
constexpr std::string_view kZshRegistrationTemplate = R"SH(#compdef @CMD@
# quorvel completions for zsh
function @FN@() {
    # _describe reads its arrays by name: names of its own (such as "plain") would shadow ours.
    local __qv_line __qv_value
    local -a __qv_answer __qv_values __qv_dirs
    __qv_answer=("${(@f)$(QUORVEL_COMPLETE_INDEX=$(( CURRENT - 1 )) QUORVEL_COMPLETE_IFS=$'\n' COMPLETE="zsh" @CMD@ -- "${words[@]}" 2>/dev/null)}")
    for __qv_line in "${__qv_answer[@]}"; do
        [[ -n "$__qv_line" ]] || continue
        __qv_value="${__qv_line%%:*}"
        if [[ "$__qv_value" == */ ]]; then
            __qv_dirs+=("${__qv_value%/}${__qv_line#"$__qv_value"}")
        else
            __qv_values+=("$__qv_line")
        fi
    done
    (( ${#__qv_values} )) && _describe -V values __qv_values
    (( ${#__qv_dirs} )) && _describe -V directories __qv_dirs -S '/' -r '/'
    return 0
}
compdef @FN@ @CMD@
)SH";

// The line is cut at the cursor, so text after it does not influence the candidates. The command's
// text has no empty last word, so "" is added: `qv switch ` is sent as qv switch "", which asks
// for the word after switch. An answer line splits at its first tab only; without a description
// the value doubles as the tooltip, because CompletionResult rejects an empty one. A COMPLETE that
// was already set is put back afterwards, and one that was not is removed, since it would
// otherwise affect later program runs.
constexpr std::string_view kPowershellRegistrationTemplate = R"SH(# quorvel completions for PowerShell
Register-ArgumentCompleter -Native -CommandName '@CMD@' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $previous = $env:COMPLETE
    $env:COMPLETE = "powershell"
    try {
        $line = $commandAst.Extent.ToString()
        if ($line.Length -gt $cursorPosition) { $line = $line.Substring(0, $cursorPosition) }
        if ($wordToComplete -eq "") { $line += ' ""' }
        $answer = Invoke-Expression "& '@CMD@' -- $line" 2>$null
        foreach ($entry in $answer) {
            $parts = $entry -split "`t", 2
            $help = if ($parts.Length -gt 1) { $parts[1] } else { $parts[0] }
            [System.Management.Automation.CompletionResult]::new($parts[0], $parts[0], 'ParameterValue', $help)
        }
    } finally {
        if ($null -eq $previous) { Remove-Item Env:\COMPLETE -ErrorAction SilentlyContinue } else { $env:COMPLETE = $previous }
    }
}
)SH";

}  // namespace

// The single source of the name behind @FN@: git-qv gives _quorvel_complete_git_qv.
std::string completion_function_name(std::string_view name) { return "_quorvel_complete_" + underscored(name); }

std::string emit_init_script(const ShellInit& init) {
  std::string_view text;
  // There is no default branch, so a compiler with switch warnings on points out a new Shell
  // value; at run time an unlisted value would leave the text empty and give an empty script.
  switch (init.shell) {
    // The bash wrapper can hang its clean-up on three events: the normal end, the next prompt
    // after Ctrl-C, and the exit of the shell. Whichever comes first runs the function, which
    // unsets itself, so the directory change and the file removal happen once.
    case Shell::Bash: text = kBashTemplate; break;
    case Shell::Zsh: text = kZshTemplate; break;
    case Shell::Fish: text = kFishTemplate; break;
    case Shell::Nu: text = kNuTemplate; break;
    case Shell::Powershell: text = kPowershellTemplate; break;
  }
  return fill(text, fills_for(init.command, display_name(init.shell)));
}

// The stub fetches the full function through `config shell init fish` at the first call, so the
// wrapper follows the installed program without the stub being rewritten.
std::string fish_lazy_loader_text(std::string_view cmd) { return fill(kFishLoaderTemplate, fills_for(cmd)); }

// Also what completion_registration returns for fish, so both ways of asking give the same text.
std::string fish_completion_text(std::string_view cmd) { return fill(kFishCompletionTemplate, fills_for(cmd)); }

// Elvish passes the words including the command, so the last one is at count - 1: `qv switch ma`
// has three words and sends index 2. The raw string leaves "\n" for Elvish to read as a newline,
// and from-lines turns each output line into one candidate. The variables go through `env` so that
// only this program run sees them.
constexpr std::string_view kElvishRegistrationTemplate = R"SH(# quorvel completions for elvish
set edit:completion:arg-completer[@CMD@] = {|@words|
    var index = (- (count $words) 1)
    env QUORVEL_COMPLETE_INDEX=$index QUORVEL_COMPLETE_IFS="\n" COMPLETE=elvish @CMD@ -- $@words 2>/dev/null | from-lines
}
)SH";

// Stands apart from completion_registration, whose switch has no Elvish case; emit_init_script has
// none either, so Elvish gets completions but no wrapper.
std::string elvish_completion_registration(std::string_view name) {
  return fill(kElvishRegistrationTemplate, fills_for(name));
}

// Returns the script that makes a shell complete `name` by calling the program back with COMPLETE
// set. The lazy completers of bash and zsh need the evaluated text to define the function
// completion_function_name gives for the same name, or they give up.
std::string completion_registration(Shell shell, std::string_view name) {
  switch (shell) {
    // Worked through for `qv switch --base=ma`: bash hands over --base, = and ma as separate
    // words, the script joins them to --base=ma and sends index 2, and an answer of --base=main
    // loses its first 7 characters, so COMPREPLY holds just main.
    case Shell::Bash: return fill(kBashRegistrationTemplate, fills_for(name));
    case Shell::Zsh: return fill(kZshRegistrationTemplate, fills_for(name));
    case Shell::Powershell: return fill(kPowershellRegistrationTemplate, fills_for(name));
    case Shell::Fish: return fish_completion_text(name);
    // The nushell completer is defined and attached inside the wrapper script, so the whole init
    // script is returned; evaluating it defines the wrapper too.
    case Shell::Nu: return emit_init_script({Shell::Nu, std::string(name)});
  }
  return {};
}

}  // namespace qv::shell
