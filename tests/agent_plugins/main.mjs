// Every agent plug-in test in one node process (the compiler loads once).
import "./texts.test.mjs";
import "./pi_hooks.test.mjs";
import "./opencode.test.mjs";
