// qv activity markers for oh-my-pi.
//
// While the agent works, the branch of the session's worktree carries the marker 🤖; once the
// agent waits for input, 💬; when the session ends, the marker is cleared. `qv list` shows
// them. Installed by `qv config plugins omp install`; a reinstall replaces this file whole.

import type { HookAPI } from "@oh-my-pi/pi-coding-agent/extensibility/hooks";
import * as fs from "node:fs";
import * as path from "node:path";

const WORKING = "🤖";
const WAITING = "💬";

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

// Runs `qv config state marker ...` in the context's directory. Every failure is ignored:
// activity tracking never interrupts the session.
async function updateMarker(pi: HookAPI, ctx: { cwd?: string } | undefined, args: string[]): Promise<void> {
  try {
    const program = findProgram();
    if (program === null) return;
    const cwd = typeof ctx?.cwd === "string" ? ctx.cwd : undefined;
    await pi.exec(program, ["config", "state", "marker", ...args], cwd === undefined ? {} : { cwd });
  } catch {
    // ignored
  }
}

export default function quorvel(pi: HookAPI): void {
  pi.on("agent_start", async (_event, ctx) => updateMarker(pi, ctx, ["set", WORKING]));
  pi.on("agent_end", async (_event, ctx) => updateMarker(pi, ctx, ["set", WAITING]));
  pi.on("session_shutdown", async (_event, ctx) => updateMarker(pi, ctx, ["clear"]));
}
