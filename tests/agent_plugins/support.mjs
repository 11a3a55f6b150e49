// Shared pieces of the agent plug-in tests: the texts loaded with their types stripped, a
// logging stand-in for qv, scratch directories and small git repositories.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const ts = createRequire(import.meta.url)(process.env.QV_TEST_TYPESCRIPT);
export const assetsDir = process.env.QV_TEST_PLUGIN_ASSETS;

export const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "qv-agent-plugins-"));
process.on("exit", () => fs.rmSync(scratch, { recursive: true, force: true }));

let counter = 0;
export function freshDir(label = "dir") {
  const dir = path.join(scratch, `${label}-${++counter}`);
  fs.mkdirSync(dir, { recursive: true });
  return fs.realpathSync(dir);
}

export function readAsset(name) {
  return fs.readFileSync(path.join(assetsDir, name));
}

// The text as the agent would load it: types stripped, an ES module.
export async function loadAsset(name) {
  const source = readAsset(name).toString("utf8");
  const out = ts.transpileModule(source, {
    fileName: name,
    reportDiagnostics: true,
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  const problems = (out.diagnostics ?? []).map((d) => ts.flattenDiagnosticMessageText(d.messageText, "\n"));
  if (problems.length > 0) throw new Error(`${name}: ${problems.join("; ")}`);
  const file = path.join(freshDir("module"), name.replace(/\.ts$/, ".mjs"));
  fs.writeFileSync(file, out.outputText);
  return (await import(pathToFileURL(file).href)).default;
}

// A stand-in for qv that appends each run to a log (its own file name, its directory, its
// arguments) and answers as the environment says: FAKE_QV_STDOUT_FILE, FAKE_QV_STDERR,
// FAKE_QV_EXIT. A run whose arguments hold FAKE_QV_HOLD takes a moment; a run that starts while
// another is in progress logs `overlap`.
const FAKE = `#!/bin/bash
lock="$FAKE_QV_LOG.lock"
overlap=0; [ -e "$lock" ] && overlap=1
: > "$lock"
if [ -n "\${FAKE_QV_HOLD:-}" ]; then
  for a in "$@"; do [ "$a" = "$FAKE_QV_HOLD" ] && sleep 0.3; done
fi
{
  printf 'prog=%s\\n' "\${0##*/}"
  printf 'cwd=%s\\n' "$PWD"
  [ "$overlap" = 1 ] && printf 'overlap\\n'
  for a in "$@"; do printf 'arg=%s\\n' "$a"; done
  printf 'end\\n'
} >> "$FAKE_QV_LOG"
rm -f "$lock"
[ -n "\${FAKE_QV_STDOUT_FILE:-}" ] && cat "$FAKE_QV_STDOUT_FILE"
[ -n "\${FAKE_QV_STDERR:-}" ] && printf '%s' "$FAKE_QV_STDERR" >&2
exit "\${FAKE_QV_EXIT:-0}"
`;

export function writeFake(dir, name = "qv") {
  const file = path.join(dir, name);
  fs.writeFileSync(file, FAKE, { mode: 0o755 });
  return file;
}

// One log per case; the environment is set for the case and put back by `restore`.
export function fakeQv({ stdout, stderr, exit, hold } = {}) {
  const dir = freshDir("fake");
  const bin = writeFake(dir);
  const log = path.join(dir, "log");
  const env = { FAKE_QV_LOG: log, QUORVEL_BIN: bin };
  if (stdout !== undefined) {
    env.FAKE_QV_STDOUT_FILE = path.join(dir, "stdout");
    fs.writeFileSync(env.FAKE_QV_STDOUT_FILE, stdout);
  }
  if (stderr !== undefined) env.FAKE_QV_STDERR = stderr;
  if (exit !== undefined) env.FAKE_QV_EXIT = String(exit);
  if (hold !== undefined) env.FAKE_QV_HOLD = hold;
  return { dir, bin, log, env, runs: () => readRuns(log) };
}

export function readRuns(log) {
  if (!fs.existsSync(log)) return [];
  const runs = [];
  let run = null;
  for (const line of fs.readFileSync(log, "utf8").split("\n")) {
    if (line.startsWith("prog=")) run = { prog: line.slice(5), cwd: "", args: [], overlap: false };
    else if (line.startsWith("cwd=")) run.cwd = line.slice(4);
    else if (line === "overlap") run.overlap = true;
    else if (line.startsWith("arg=")) run.args.push(line.slice(4));
    else if (line === "end") runs.push(run);
  }
  return runs;
}

// Sets variables (undefined removes one) and returns the function that puts them back.
export function withEnv(vars) {
  const saved = {};
  for (const [key, value] of Object.entries(vars)) {
    saved[key] = process.env[key];
    if (value === undefined) delete process.env[key];
    else process.env[key] = value;
  }
  return () => {
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
  };
}

// Runs `body` as if on Windows, with PATH made of the given directories.
export async function asWindows(pathDirs, body) {
  const platform = Object.getOwnPropertyDescriptor(process, "platform");
  const restore = withEnv({ PATH: pathDirs.join(path.delimiter) });
  Object.defineProperty(process, "platform", { value: "win32", configurable: true });
  try {
    return await body();
  } finally {
    Object.defineProperty(process, "platform", platform);
    restore();
  }
}

export function git(cwd, ...args) {
  return execFileSync("git", args, { cwd, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

// A repository with one commit on `main` and a second branch `existing`.
export function makeRepo() {
  const dir = freshDir("repo");
  git(dir, "init", "-q", "-b", "main");
  git(dir, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "init");
  git(dir, "branch", "existing");
  return dir;
}

export const WORKING = "🤖";
export const WAITING = "💬";
