// Drives pomelo_sim with an EZSP host written by others (zigbee-herdsman's ember adapter, its ASH
// and EZSP layers only): every exchange the tool relies on, at protocol version 13 and at a
// version with 4-byte statuses. Exits 1 on the first disagreement, naming it.
//
// usage: node ezsp_interop.js POMELO_SIM   (QVO_INTEROP_VERBOSE=1 shows the host's log)
"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");

const herdsman = path.join(__dirname, "node_modules", "zigbee-herdsman", "dist");
const { AdapterTransport } = require(path.join(herdsman, "adapter", "transport"));
const { Ezsp } = require(path.join(herdsman, "adapter", "ember", "ezsp", "ezsp"));
const { EzspFrameID, EzspMfgTokenId } = require(
  path.join(herdsman, "adapter", "ember", "ezsp", "enums"),
);
const { setLogger } = require(path.join(herdsman, "utils", "logger"));

const verbose = process.env.QVO_INTEROP_VERBOSE === "1";
const say = (level) => (message, ns) => {
  if (verbose) console.error(`${level} ${ns}: ${typeof message === "function" ? message() : message}`);
};
setLogger({ debug: say("debug"), info: say("info"), warning: say("warning"), error: say("error") });

class Disagreement extends Error {}
function expect(condition, what) {
  if (!condition) throw new Disagreement(what);
}
const hex = (bytes) => Buffer.from(bytes).toString("hex");

// The board as the simulator is started: the fields the host reads back.
const BOARD = {
  sdkVersion: 0x07040200,
  coreVersion: 0x0203,
  blockLength: 70,
  mfgString: "QVO-MFG-2023-05",
  boardName: "Pomelo",
};
const FUNC_READ_NVM = 0x2a;
const FUNC_WRITE_NVM = 0x2b;
const FUNC_UNKNOWN = 0x55;
const INFO_ADDR = [0xff, 0xff, 0x00];
const EMBER_INVALID_CALL = 0x70;
const RESERVED = [0x7e, 0x7d, 0x11, 0x13, 0x18, 0x1a];

function startSim(sim, protocolVersion, dir) {
  const state = path.join(dir, `state-${protocolVersion}.json`);
  const args = ["--protocol-version", String(protocolVersion), "--state", state,
    "--sdk-version", String(BOARD.sdkVersion), "--core-version", String(BOARD.coreVersion),
    "--block-length", String(BOARD.blockLength)];
  if (verbose) args.push("-vv");
  const child = spawn(sim, args, { stdio: ["ignore", "pipe", verbose ? "inherit" : "ignore"] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("pomelo_sim did not name its terminal")), 10000);
    child.on("error", reject);
    readline.createInterface({ input: child.stdout }).once("line", (pty) => {
      clearTimeout(timer);
      resolve({ child, pty, state });
    });
  });
}

function stopSim(sim) {
  return new Promise((resolve) => {
    sim.child.once("exit", () => resolve(JSON.parse(fs.readFileSync(sim.state, "utf8"))));
    sim.child.kill("SIGTERM");
  });
}

// A bit of the last byte before the frame's flag (a CRC byte) flipped, so that the frame stays
// a frame and only its CRC is wrong; the flip never makes a reserved byte.
function damageCrc(frame, flagAt) {
  const at = flagAt - 1;
  for (const mask of [0x01, 0x02, 0x04, 0x40]) {
    if (!RESERVED.includes(frame[at] ^ mask)) {
      frame[at] ^= mask;
      return;
    }
  }
}

// Wraps the transport so that a test can spoil the CRC of the next DATA frame either way.
function spoilable(transport) {
  const spoil = { incoming: false, outgoing: false };
  let held = Buffer.alloc(0);
  const emit = transport.emit.bind(transport);
  transport.emit = (event, ...args) => {
    if (event !== "data" || !spoil.incoming) return emit(event, ...args);
    held = Buffer.concat([held, args[0]]);
    const flagAt = held.indexOf(0x7e);
    if (flagAt < 0) return true;
    damageCrc(held, flagAt);
    spoil.incoming = false;
    const data = held;
    held = Buffer.alloc(0);
    return emit("data", data);
  };
  const write = transport.write.bind(transport);
  transport.write = (data) => {
    // Only a DATA frame (control byte with bit 7 clear), not the host's ACKs.
    if (spoil.outgoing && (data[0] & 0x80) === 0 && data.lastIndexOf(0x7e) > 1) {
      const copy = Buffer.from(data);
      damageCrc(copy, copy.lastIndexOf(0x7e));
      spoil.outgoing = false;
      return write(copy);
    }
    return write(data);
  };
  return spoil;
}

// The generic command path of the host (the token reads bypass its per-token length table,
// which refuses token 1).
async function mfgToken(ezsp, tokenId) {
  const frame = ezsp.startCommand(EzspFrameID.GET_MFG_TOKEN);
  frame.writeUInt8(tokenId);
  expect((await ezsp.sendCommand(frame)) === 0, `token ${tokenId}: the exchange failed`);
  const length = ezsp.buffalo.readUInt8();
  return Buffer.from(ezsp.buffalo.readListUInt8(length));
}

function tokenText(text) {
  const out = Buffer.alloc(16);
  out.write(text, "latin1");
  return out;
}

async function customFrame(ezsp, payload) {
  return ezsp.ezspCustomFrame(Buffer.from(payload), 255);
}

async function negotiate(ezsp, boardVersion) {
  const [first] = await ezsp.ezspVersion(13);
  expect(first === boardVersion, `version: the board named ${first}, expected ${boardVersion}`);
  if (first !== 13) {
    const [second] = await ezsp.ezspVersion(first);
    expect(second === first, `version: asked again with ${first}, the board named ${second}`);
  }
  ezsp.setProtocolVersion(first);
}

async function readInfoBlock(ezsp) {
  const [status, reply] = await customFrame(ezsp, [FUNC_READ_NVM, ...INFO_ADDR, 0x00, 0x31]);
  expect(status === 0, `info block: status ${status}`);
  expect(reply[0] === FUNC_READ_NVM, `info block: echo 0x${hex([reply[0]])}`);
  const block = reply.subarray(1);
  expect(block.length === BOARD.blockLength, `info block: ${block.length} bytes`);
  expect(block.readUInt16BE(0) === BOARD.coreVersion, `info block: core version ${hex(block.subarray(0, 2))}`);
  expect(block.readUInt32LE(12) === BOARD.sdkVersion, `info block: sdk version ${hex(block.subarray(12, 16))}`);
}

// All six reserved bytes written and read back: stuffing both ways.
async function reservedBytes(ezsp) {
  const address = [0x07, 0x80, 0x00];
  const [written] = await customFrame(ezsp, [FUNC_WRITE_NVM, ...address, 0x00, RESERVED.length, ...RESERVED]);
  expect(written === 0, `reserved bytes: write status ${written}`);
  const [read, reply] = await customFrame(ezsp, [FUNC_READ_NVM, ...address, 0x00, RESERVED.length]);
  expect(read === 0, `reserved bytes: read status ${read}`);
  expect(hex(reply.subarray(1)) === hex(RESERVED), `reserved bytes: read back ${hex(reply)}`);
}

// A refusal: the status must come back whole and the reply after it in place.
async function refusal(ezsp, version) {
  const [status, reply] = await customFrame(ezsp, [FUNC_UNKNOWN]);
  if (version >= 14) {
    expect(status === EMBER_INVALID_CALL, `refusal: status 0x${status.toString(16)}, expected 0x70`);
  } else {
    expect(status !== 0, "refusal: status 0");
  }
  expect(hex(reply) === hex([FUNC_UNKNOWN]), `refusal: reply ${hex(reply)}`);
}

async function scenario(sim, version, dir) {
  const board = await startSim(sim, version, dir);
  const transport = new AdapterTransport({ path: board.pty, baudRate: 115200, rtscts: false });
  const ezsp = new Ezsp(transport);
  const spoil = spoilable(transport);
  let state;
  try {
    expect((await ezsp.start()) === 0, "reset: no RSTACK accepted");
    await negotiate(ezsp, version);
    expect(hex(await mfgToken(ezsp, EzspMfgTokenId.STRING)) === hex(tokenText(BOARD.mfgString)),
      "manufacturing token: another text");
    const [length, name] = await ezsp.ezspGetMfgToken(EzspMfgTokenId.BOARD_NAME);
    expect(length === 16 && hex(name) === hex(tokenText(BOARD.boardName)), "board name: another text");
    await readInfoBlock(ezsp);
    expect((await ezsp.ezspSetRadioPower(5)) === 0, "radio power: refused");
    await reservedBytes(ezsp);
    await refusal(ezsp, version);

    spoil.incoming = true;  // the host NAKs the reply; the board must send it again
    await readInfoBlock(ezsp);
    expect(ezsp.ash.counters.txNakFrames === 1, `NAK: the host sent ${ezsp.ash.counters.txNakFrames}`);
    expect(ezsp.ash.counters.rxReDataFrames === 1, `NAK: ${ezsp.ash.counters.rxReDataFrames} frames resent`);

    spoil.outgoing = true;  // the board NAKs the command; the host sends it again
    await readInfoBlock(ezsp);
    expect(ezsp.ash.counters.rxNakFrames >= 1, "board NAK: none received");
    expect(ezsp.ash.counters.txReDataFrames >= 1, "board NAK: the host resent nothing");
  } finally {
    await ezsp.stop().catch(() => {});
    state = await stopSim(board);
  }
  expect(state.board.radio_power_dbm === 5, `radio power: the board holds ${state.board.radio_power_dbm}`);
  expect(state.board.resent_frames === 1, `board resent ${state.board.resent_frames} frames`);
  expect(state.board.bad_frames === 1, `board saw ${state.board.bad_frames} bad frames`);
}

async function main() {
  const sim = process.argv[2];
  if (!sim) {
    console.error("usage: node ezsp_interop.js POMELO_SIM");
    return 2;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "ezsp-interop-"));
  try {
    for (const version of [13, 16]) {
      await scenario(sim, version, dir);
      console.log(`protocol version ${version}: the host and the simulator agree`);
    }
    return 0;
  } catch (e) {
    console.error(e instanceof Disagreement ? `disagreement: ${e.message}` : `failed: ${e.stack || e}`);
    return 1;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().then((code) => process.exit(code));
