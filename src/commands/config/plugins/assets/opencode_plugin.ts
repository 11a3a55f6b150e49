// qv for OpenCode: activity markers and worktrees.
//
// While the agent works, the branch of the session's worktree carries the marker 🤖; once the
// agent waits for input, 💬; when the session is deleted or the plug-in unloads, the marker is
// cleared. `qv list` shows them. On hosts that take worktree strategies, the strategy
// `quorvel` creates and removes worktrees through `qv switch` and `qv remove`.
// Installed by `qv config plugins opencode install`; a reinstall replaces this file whole.
//
// Two loaders read this module: `setup` serves the current one, `server` the older one
// (from 1.16); each loader reads only its own entry.

import { execFile } from "node:child_process";
import * as fs from "node:fs";
import * as path from "node:path";

const WORKING = "🤖";
const WAITING = "💬";
const MAX_OUTPUT = 16 * 1024 * 1024;

type Marker = ["set", string] | ["clear"];

interface HostEvent {
  type?: string;
  directory?: string;
  properties?: { status?: { type?: string } };
}

interface WorktreeEntry {
  directory: string;
  branch?: string;
}

interface WorktreeStrategy {
  create(request: { source: string; directory: string; base?: string }): Promise<{ directory: string }>;
  remove(request: { directory: string; force?: boolean }): Promise<void>;
  list(request: { source: string }): Promise<{ root?: WorktreeEntry; worktrees: WorktreeEntry[] }>;
}

interface SetupHost {
  directory?: string;
  events?: { subscribe(listener: (event: HostEvent) => void): () => void };
  worktree?: { registerStrategy(name: string, strategy: WorktreeStrategy): void };
}

function exists(file: string): boolean {
  try {
    fs.lstatSync(file);
    return true;
  } catch {
    return false;
  }
}

// The qv program: QUORVEL_BIN when set, else `qv`. On Windows `qv` is looked up on PATH, where
// a `qv.exe` below WindowsApps may be another application's alias; null when none is usable.
function findProgram(): string | null {
  const configured = process.env.QUORVEL_BIN;
  if (configured) return configured;
  if (process.platform !== "win32") return "qv";
  const dirs = (process.env.PATH ?? "").split(path.delimiter).filter((dir) => dir !== "");
  if (dirs.some((dir) => exists(path.join(dir, "git-qv.exe")))) return "git-qv.exe";
  const dir = dirs.find((candidate) => exists(path.join(candidate, "qv.exe")));
  if (dir === undefined) return null;
  return dir.split(/[\\/]/).some((part) => part.toLowerCase() === "windowsapps") ? null : "qv";
}

function requireProgram(): string {
  const program = findProgram();
  if (program === null) {
    throw new Error("qv is not on PATH; put git-qv.exe on PATH or set QUORVEL_BIN to the qv program");
  }
  return program;
}

interface Outcome {
  code: number | null;
  stdout: string;
  error?: Error;
}

// Runs a program without a shell. A failure carries its trimmed standard error as its message,
// or the failure's own message when standard error is empty.
function run(program: string, args: string[], cwd?: string): Promise<Outcome> {
  return new Promise((resolve) => {
    try {
      const options = { cwd, encoding: "utf8" as const, maxBuffer: MAX_OUTPUT, windowsHide: true };
      execFile(program, args, options, (error, stdout, stderr) => {
        if (!error) return resolve({ code: 0, stdout: String(stdout) });
        const message = String(stderr ?? "").trim();
        const code = typeof error.code === "number" ? error.code : null;
        resolve({ code, stdout: String(stdout ?? ""), error: new Error(message !== "" ? message : error.message) });
      });
    } catch (error) {
      resolve({ code: null, stdout: "", error: error instanceof Error ? error : new Error(String(error)) });
    }
  });
}

async function runChecked(program: string, args: string[], cwd?: string): Promise<string> {
  const outcome = await run(program, args, cwd);
  if (outcome.error) throw outcome.error;
  return outcome.stdout;
}

// Runs `qv config state marker ...` in the session's directory; every failure is ignored, so
// activity tracking never interrupts the session.
async function updateMarker(directory: string | undefined, marker: Marker): Promise<void> {
  try {
    const program = findProgram();
    if (program === null) return;
    await run(program, ["config", "state", "marker", ...marker], directory);
  } catch {
    // ignored
  }
}

// Marker updates one after another, in the order the events came.
class MarkerChain {
  private last: Promise<void> = Promise.resolve();

  constructor(private readonly directory: string | undefined) {}

  push(marker: Marker): Promise<void> {
    this.last = this.last.then(() => updateMarker(this.directory, marker));
    return this.last;
  }

  settled(): Promise<void> {
    return this.last;
  }
}

function markerFor(event: HostEvent | undefined, statusIdleWaits: boolean): Marker | null {
  switch (event?.type) {
    case "session.status":
      return statusIdleWaits && event.properties?.status?.type === "idle" ? ["set", WAITING] : ["set", WORKING];
    case "session.idle":
      return ["set", WAITING];
    case "session.deleted":
      return ["clear"];
    default:
      return null;
  }
}

// Git refuses these as branch names; `@`, a leading `-`, `^` and `:` (as in pr:N) would also be
// read by `qv switch` as a shortcut or an option.
function usableBranchName(name: string): boolean {
  if (name === "" || name === "@" || name.startsWith("-") || name.endsWith(".")) return false;
  if (name.includes("..") || name.includes("@{")) return false;
  for (const ch of name) {
    const c = ch.codePointAt(0) ?? 0;
    if (c < 0x20 || c === 0x7f || " ~^:?*[\\".includes(ch)) return false;
  }
  return name.split("/").every((part) => part !== "" && !part.startsWith(".") && !part.endsWith(".lock"));
}

async function branchExists(source: string, name: string): Promise<boolean> {
  const outcome = await run("git", ["-C", source, "rev-parse", "--verify", "--quiet", `refs/heads/${name}`]);
  if (outcome.code === 0) return true;
  if (outcome.code === 1) return false;
  throw outcome.error ?? new Error(`git rev-parse failed in ${source}`);
}

async function createWorktree(request: { source: string; directory: string; base?: string }) {
  const source = path.resolve(request.source);
  const name = path.basename(request.directory);
  if (!usableBranchName(name)) throw new Error(`Cannot create a worktree for ${JSON.stringify(name)}: not a usable branch name`);
  const program = requireProgram();
  const base = request.base === undefined || request.base === "" ? undefined : request.base;
  const existing = await branchExists(source, name);
  if (existing && base !== undefined) {
    throw new Error(`Branch ${JSON.stringify(name)} already exists; it cannot start from ${JSON.stringify(base)}`);
  }
  const args = ["-C", source, "switch", "--no-cd", "--format=json"];
  if (!existing) args.push("--create");
  if (base !== undefined) args.push(`--base=${base}`);
  // The name last, without "--": after "--" `qv switch` reads the command to execute. The
  // name was checked above, so it cannot read as an option.
  args.push(name);
  const output = await runChecked(program, args);
  let parsed: unknown;
  try {
    parsed = JSON.parse(output);
  } catch {
    throw new Error("qv switch printed no JSON");
  }
  const directory = (parsed as { path?: unknown } | null)?.path;
  if (typeof directory !== "string" || directory === "") throw new Error("qv switch printed no worktree path");
  return { directory };
}

async function removeWorktree(request: { directory: string; force?: boolean }): Promise<void> {
  const directory = path.resolve(request.directory);
  if (!exists(path.join(directory, ".git"))) return;
  const program = requireProgram();
  const args = ["-C", directory, "remove", "--foreground"];
  if (request.force) args.push("--force");
  args.push("--", directory);
  await runChecked(program, args);
}

// `git worktree list --porcelain -z`: fields end in NUL, a record ends in an empty field.
async function listWorktrees(request: { source: string }) {
  const output = await runChecked("git", ["-C", path.resolve(request.source), "worktree", "list", "--porcelain", "-z"]);
  const kept: WorktreeEntry[] = [];
  let entry: WorktreeEntry | null = null;
  let skipped = false;
  const finish = () => {
    if (entry !== null && !skipped) kept.push(entry);
    entry = null;
    skipped = false;
  };
  for (const field of output.split("\0")) {
    if (field === "") {
      finish();
    } else if (field.startsWith("worktree ")) {
      finish();
      entry = { directory: field.slice("worktree ".length) };
    } else if (field === "bare" || field === "prunable" || field.startsWith("prunable ")) {
      skipped = true;
    } else if (field.startsWith("branch ") && entry !== null) {
      entry.branch = field.slice("branch ".length).replace(/^refs\/heads\//, "");
    }
  }
  finish();
  return { root: kept[0], worktrees: kept.slice(1) };
}

const strategy: WorktreeStrategy = { create: createWorktree, remove: removeWorktree, list: listWorktrees };

function sameDirectory(a: string | undefined, b: string): boolean {
  return typeof a === "string" && path.resolve(a) === path.resolve(b);
}

function setup(host: SetupHost): () => Promise<void> {
  try {
    host?.worktree?.registerStrategy("quorvel", strategy);
  } catch {
    // a host that refuses the strategy still gets the markers
  }
  const directory = host?.directory;
  const events = host?.events;
  if (typeof directory !== "string" || typeof events?.subscribe !== "function") return async () => {};
  const chain = new MarkerChain(directory);
  let stopped = false;
  let unsubscribe: (() => void) | undefined;
  try {
    unsubscribe = events.subscribe((event) => {
      try {
        if (stopped || !sameDirectory(event?.directory, directory)) return;
        const marker = markerFor(event, true);
        if (marker !== null) void chain.push(marker);
      } catch {
        // ignored
      }
    });
  } catch {
    return async () => {};
  }
  return async () => {
    if (stopped) return;
    stopped = true;
    try {
      unsubscribe?.();
    } catch {
      // ignored
    }
    await chain.settled();
    await chain.push(["clear"]);
  };
}

async function server(input: { directory?: string }) {
  const chain = new MarkerChain(typeof input?.directory === "string" ? input.directory : undefined);
  let disposed = false;
  return {
    event: async (input: { event?: HostEvent } | undefined): Promise<void> => {
      try {
        if (disposed) return;
        const marker = markerFor(input?.event, false);
        if (marker !== null) await chain.push(marker);
      } catch {
        // ignored
      }
    },
    dispose: async (): Promise<void> => {
      if (disposed) return;
      disposed = true;
      await chain.push(["clear"]);
    },
  };
}

export default { id: "quorvel", setup, server };
