#!/usr/bin/env node
// SPDX-License-Identifier: GPL-3.0-or-later
// Plays the games of a plan through node-uci's Engine, with one engine object and one engine
// process for all of them, as a Node.js program that uses the engine would: init(), isready(),
// ucinewgame(), then per move of the engine's side position() and go(), and quit() at the end.
//
// Usage: node node_uci_games.js ENGINE PLAN.json
// ENGINE is the program to start (node-uci takes no arguments and no working directory, so a
// wrapper script). PLAN is [{"moves": ["e2e4", ...], "engineWhite": true}, ...]: each game's
// moves in UCI, both sides; the engine's side gets a go for each of its moves, the other side's
// moves only go into the next position.
//
// It reports on standard output, one JSON object a line, and reads standard input between the
// games, so that the driver can set the board up again:
//   {"event":"ready","id":{...}}                          after init() and isready()
//   {"event":"game","index":N,"moves":[{"bestmove":..,"info":[..]},..]}   after game N; then
//     it waits for a line "next" (or "quit") on standard input before the next game
//   {"event":"quit","ms":T}                               quit() settled after T ms
//   {"event":"error","step":..,"message":..}              a step failed or ran out of time
// Every step has a time-out; the exit status is 0 only when quit() settled.
"use strict";

const fs = require("fs");
const readline = require("readline");
const { Engine } = require("node-uci");

const STEP_MS = Number(process.env.NODE_UCI_STEP_MS || 20000);
const QUIT_MS = Number(process.env.NODE_UCI_QUIT_MS || 10000);

function report(object) {
  process.stdout.write(JSON.stringify(object) + "\n");
}

function fail(step, error) {
  report({ event: "error", step, message: String((error && error.stack) || error) });
  process.exit(2);
}

// An engine that ends by itself makes node-uci's next write fail with EPIPE outside any
// promise: report it as the step's failure instead of a bare crash.
let currentStep = "start";
process.on("uncaughtException", (error) => fail(currentStep, error));
process.on("unhandledRejection", (error) => fail(currentStep, error));

function within(ms, step, promise) {
  currentStep = step;
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(step + ": no answer within " + ms + " ms")), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

const lines = readline.createInterface({ input: process.stdin });
const waiting = [];
const received = [];
lines.on("line", (line) => (waiting.length ? waiting.shift()(line) : received.push(line)));
lines.on("close", () => waiting.splice(0).forEach((resolve) => resolve(null)));

function nextLine() {
  if (received.length) return Promise.resolve(received.shift());
  return new Promise((resolve) => waiting.push(resolve));
}

async function playGame(engine, game, index) {
  await within(STEP_MS, "ucinewgame before game " + index, engine.ucinewgame());
  const played = [];
  const moves = [];
  // A generous clock that counts down as in a real game.
  let wtime = 300000;
  let btime = 300000;
  for (let ply = 0; ply < game.moves.length; ply++) {
    const white = ply % 2 === 0;
    if (white === game.engineWhite) {
      const step = "game " + index + " ply " + ply;
      await within(STEP_MS, step + " position", engine.position("startpos", played));
      await within(STEP_MS, step + " isready", engine.isready());
      const started = Date.now();
      const result = await within(STEP_MS, step + " go",
                                  engine.go({ wtime, btime, winc: 0, binc: 0 }));
      const used = Date.now() - started;
      if (white) wtime -= used;
      else btime -= used;
      moves.push({ ply, bestmove: result.bestmove, info: result.info });
    }
    played.push(game.moves[ply]);
  }
  report({ event: "game", index, moves });
}

async function main() {
  const [enginePath, planPath] = process.argv.slice(2);
  const plan = JSON.parse(fs.readFileSync(planPath, "utf8"));
  const engine = new Engine(enginePath);
  await within(STEP_MS, "init", engine.init());
  await within(STEP_MS, "isready", engine.isready());
  report({ event: "ready", id: engine.id });
  for (let index = 0; index < plan.length; index++) {
    if (index > 0) {
      currentStep = "waiting for the driver before game " + index;
      const line = await nextLine();
      if (line !== "next") break;
    }
    await playGame(engine, plan[index], index);
  }
  const started = Date.now();
  await within(QUIT_MS, "quit", engine.quit());
  report({ event: "quit", ms: Date.now() - started });
  lines.close();
  process.exit(0);
}

main().catch((error) => fail(currentStep, error));
