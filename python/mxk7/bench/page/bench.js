"use strict";
// The bench page: live state from /events, commands posted to /api/NAME with the token
// this page was served with. Nothing here talks to any other host.

const TOKEN = document.querySelector('meta[name="mxk7-token"]').content;
const FULL_ANGLE = 37.24225668350351;  // degrees at raw 4095
const LIVE_SECONDS = 10;
const $ = (id) => document.getElementById(id);

const FIELDS = [
  ["command", "command", (v) => "0x" + v.toString(16).toUpperCase().padStart(2, "0"), ""],
  ["fault", "fault", (v) => (v ? String(v) : "none"), ""],
  ["target", "target", String, "raw"],
  ["speed", "speed", String, "units"],
  ["moving", "moving", (v) => (v ? "yes" : "no"), ""],
  ["current", "current", String, "mA"],
  ["load", "load", String, "‰"],
  ["voltage", "voltage", (v) => (v / 10).toFixed(1), "V"],
  ["temperature", "temperature", String, "°C"],
  ["angle", "closing angle", (v) => v.toFixed(2), "°"],
];
const OUTCOME_TEXT = { holding: "holding", no_part: "no part", wrong_part: "wrong part",
                       stopped: "stopped", failed: "failed" };

// Read by the tests and the benchmark.
window.benchStats = { updates: 0, since: performance.now() };

let state = null;
let live = [];  // [t, position, current, load]
let record = { id: -1, samples: [], command: "" };
let resultShown = -1;
let drawPending = false;

// ---- commands --------------------------------------------------------------------

async function post(name, args = {}) {
  let data;
  try {
    const response = await fetch("/api/" + name, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ token: TOKEN, ...args }),
    });
    data = await response.json();
  } catch (e) {
    data = { ok: false, error: "The bench server does not answer (" + e.message + ")" };
  }
  if (!data.ok) showMessage(data.error, true);
  return data;
}

function showMessage(text, isError) {
  $("message-text").textContent = text;
  $("message").classList.toggle("error", !!isError);
  $("message").hidden = false;
}

function number(id) {
  const text = $(id).value.trim();
  return text === "" ? null : Number(text);
}

function jogTarget() {
  const value = number("jog-target") ?? 0;
  return $("jog-unit").value === "deg" ? Math.round(value * 4095 / FULL_ANGLE) : Math.round(value);
}

function setJogTarget(raw) {
  $("jog-slider").value = raw;
  $("jog-target").value = $("jog-unit").value === "deg" ? (raw * FULL_ANGLE / 4095).toFixed(2) : raw;
}

function motionArgs(target) {
  return { target, speed: number("jog-speed") ?? 1000, torque: number("jog-torque") };
}

function describe(result) {
  if (!result.ok) return result.error || result.text;
  const parts = [];
  if (result.outcome) parts.push(OUTCOME_TEXT[result.outcome] || result.outcome);
  if (result.elapsed !== undefined) parts.push("in " + result.elapsed.toFixed(3) + " s");
  if (result.status) parts.push("at " + result.status.position + ", load " + result.status.load + " ‰");
  return parts.join(" ");
}

async function jog(name, target) {
  $("jog-result").classList.remove("error");
  $("jog-result").textContent = name === "move" ? "moving to " + target + "…" : "moving to " + target + " and waiting…";
  const result = await post(name, motionArgs(target));
  $("jog-result").textContent = name === "move" && result.ok ? "echoed: on the way to " + target : describe(result);
  $("jog-result").classList.toggle("error", !result.ok);
}

async function grip() {
  const args = {
    target: number("grip-target") ?? 4095, speed: number("grip-speed") ?? 500,
    torque: number("grip-torque"), timeout: number("grip-timeout") ?? 15,
  };
  const low = number("part-min"), high = number("part-max");
  if (low !== null || high !== null) { args.part_min = low ?? 0; args.part_max = high ?? 4095; }
  $("grip-result").classList.remove("error");
  $("grip-result").textContent = "gripping…";
  $("verdict").dataset.outcome = "";
  $("verdict").textContent = "…";
  const result = await post("grip", args);
  showVerdict(result);
}

function showVerdict(result) {
  const outcome = result.ok ? result.outcome : "failed";
  $("verdict").dataset.outcome = outcome;
  $("verdict").textContent = OUTCOME_TEXT[outcome] || outcome;
  $("grip-result").textContent = describe(result);
  $("grip-result").classList.toggle("error", !result.ok);
}

async function connect() {
  const adapter = $("adapter").value;
  $("link-text").textContent = "connecting…";
  const result = await post("connect", { adapter: adapter || null, station: number("station") ?? 0 });
  if (result.ok) $("message").hidden = true;
}

async function loadAdapters(presets) {
  const select = $("adapter");
  const response = await fetch("/api/adapters");
  const data = await response.json();
  const chosen = presets && presets.adapter ? presets.adapter : select.value;
  while (select.options.length > 1) select.remove(1);
  for (const adapter of data.adapters) {
    const option = new Option(adapter.description ? adapter.name + " — " + adapter.description : adapter.name, adapter.name);
    select.add(option);
  }
  if (chosen && ![...select.options].some((o) => o.value === chosen)) select.add(new Option(chosen, chosen));
  select.value = chosen || "";
  $("adapters-note").textContent = data.ok ? data.adapters.length + " capture adapter(s) found" : data.error;
}

// ---- state from the server --------------------------------------------------------

function apply(next) {
  state = next;
  const connected = next.connected;
  const lost = connected && !!next.sticky;
  const link = $("link");
  link.classList.toggle("on", connected && !lost);
  link.classList.toggle("lost", lost);
  $("link-text").textContent = !connected ? "Not connected"
    : (next.where.dry_run ? "Simulated gripper" : next.where.adapter + ", station " + next.where.station)
      + (lost ? " — connection lost" : "");
  $("serial").textContent = next.serial || "–";
  $("version").textContent = next.version || "–";

  $("lost").hidden = !lost;
  $("lost-text").textContent = next.sticky || "";
  $("fault").hidden = !next.fault;
  if (next.fault) {
    $("fault-code").textContent = next.fault.code;
    const s = next.fault.status;
    $("fault-status").textContent = "in the status: command 0x" + s.command.toString(16).toUpperCase()
      + ", position " + s.position + ", target " + s.target + ", speed " + s.speed + ", current "
      + s.current + " mA, load " + s.load + " ‰, moving " + s.moving;
  }

  $("busy").hidden = !next.busy;
  $("busy-text").textContent = next.busy ? next.busy.replace("_", " ") + " running" : "";
  for (const id of ["connect", "refresh", "adapter", "station"]) $(id).disabled = !!next.busy;
  $("disconnect").disabled = !connected || !!next.busy;
  for (const id of ["open", "close", "move", "move-to", "grip", "jog-slider"]) $(id).disabled = !connected || lost || !!next.busy;
  $("stop").disabled = !connected || lost;
  $("reconnect").disabled = !!next.busy;

  const holding = connected && next.holding;
  $("holding").classList.toggle("on", holding);
  $("holding-text").textContent = holding ? "holding" : "not holding";

  const s = next.status;
  $("status-position").textContent = s ? s.position : "–";
  $("status-angle").textContent = s ? s.angle.toFixed(2) : "–";
  $("stroke-fill").style.width = s ? (100 * s.position / 4095) + "%" : "0";
  $("stroke-target").style.left = s ? (100 * s.target / 4095) + "%" : "0";
  $("stroke-target").hidden = !s;
  for (const [key, , format] of FIELDS) {
    const cell = $("field-" + key);
    cell.firstChild.textContent = s ? format(s[key]) : "–";
    cell.parentElement.classList.toggle("alert", !!(s && key === "fault" && s.fault));
  }

  if (next.result && next.result.id !== resultShown) {
    resultShown = next.result.id;
    if (next.result.command === "grip") showVerdict(next.result);
  }
  if (next.record.id !== record.id && next.record.count > 0) fetchRecord(next.record.id);

  if (next.samples.length) {
    if (live.length && next.samples[0][0] < live[live.length - 1][0]) live = [];  // new gripper
    live.push(...next.samples);
    const since = next.samples[next.samples.length - 1][0] - LIVE_SECONDS;
    let drop = 0;
    while (drop < live.length && live[drop][0] < since) drop++;
    if (drop) live.splice(0, drop);
  }
  if (!connected) live = [];
  scheduleDraw();
  window.benchStats.updates++;
}

async function fetchRecord(id) {
  record.id = id;
  const response = await fetch("/api/record.json");
  const data = await response.json();
  record = { id, samples: data.samples, command: data.command };
  const seconds = data.samples.length ? data.samples[data.samples.length - 1][0] : 0;
  $("record-text").textContent = data.samples.length + " cycles of " + data.command.replace("_", " ")
    + " over " + seconds.toFixed(2) + " s";
  scheduleDraw();
}

// ---- plots -------------------------------------------------------------------------

function scheduleDraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    const end = live.length ? live[live.length - 1][0] : 0;
    drawPlot($("live-plot"), live, end - LIVE_SECONDS, end, null);
    const r = record.samples;
    drawPlot($("record-plot"), r, 0, r.length ? Math.max(r[r.length - 1][0], 0.01) : 1, 4);
  });
}

const style = getComputedStyle(document.documentElement);
const COLOURS = ["--position", "--current", "--load"].map((name) => style.getPropertyValue(name).trim());

// Three lanes over one time axis: position (0..4095), current (mA), load (per mille).
// targetColumn: the column of the target to draw dashed in the position lane, or null.
function drawPlot(canvas, rows, start, end, targetColumn) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth, height = canvas.clientHeight;
  if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  g.font = "11px system-ui, sans-serif";
  const left = 64, right = 10, top = 6, bottom = 20, gap = 8;
  const lane = (height - top - bottom - 2 * gap) / 3;
  const x = (t) => left + (t - start) / (end - start) * (width - left - right);
  const lanes = [
    { column: 1, unit: "raw", fixed: [0, 4095] },
    { column: 2, unit: "mA" },
    { column: 3, unit: "‰" },
  ];
  lanes.forEach((series, i) => {
    const y0 = top + i * (lane + gap);
    let [low, high] = series.fixed || [0, 0];
    if (!series.fixed) {
      for (const row of rows) { low = Math.min(low, row[series.column]); high = Math.max(high, row[series.column]); }
      if (high - low < 10) high = low + 10;
    }
    const y = (v) => y0 + lane - (v - low) / (high - low) * lane;
    g.fillStyle = "#f7f9fb";
    g.fillRect(left, y0, width - left - right, lane);
    g.strokeStyle = "#e3e8ee";
    g.lineWidth = 1;
    g.beginPath();
    for (const v of [low, (low + high) / 2, high]) { g.moveTo(left, Math.round(y(v)) + .5); g.lineTo(width - right, Math.round(y(v)) + .5); }
    g.stroke();
    g.fillStyle = "#6b7785";
    g.textAlign = "right";
    g.fillText(Math.round(high) + " " + series.unit, left - 6, y0 + 9);
    g.fillText(String(Math.round(low)), left - 6, y0 + lane);
    if (targetColumn !== null && i === 0 && rows.length) {
      g.strokeStyle = "#1d2733";
      g.setLineDash([4, 4]);
      g.beginPath();
      rows.forEach((row, k) => { const px = x(row[0]), py = y(row[targetColumn]); k ? g.lineTo(px, py) : g.moveTo(px, py); });
      g.stroke();
      g.setLineDash([]);
    }
    g.strokeStyle = COLOURS[i];
    g.lineWidth = 1.8;
    g.beginPath();
    let first = true;
    for (const row of rows) {
      if (row[0] < start) continue;
      const px = x(row[0]), py = y(row[series.column]);
      if (first) { g.moveTo(px, py); first = false; } else g.lineTo(px, py);
    }
    g.stroke();
  });
  g.fillStyle = "#6b7785";
  g.textAlign = "center";
  const span = end - start;
  const step = span > 5 ? 2 : span > 2 ? 0.5 : span > 0.5 ? 0.1 : 0.05;
  const digits = step < 0.1 ? 2 : step < 1 ? 1 : 0;
  if (targetColumn === null) {  // the live plot: seconds before the newest status
    for (let k = 0; k * step <= span + 1e-9; k++) {
      g.fillText(k ? "−" + (k * step).toFixed(digits) + " s" : "now", x(end - k * step), height - 5);
    }
  } else {  // a record: seconds since its command
    for (let t = 0; t <= end + 1e-9; t += step) g.fillText(t.toFixed(digits) + " s", x(t), height - 5);
  }
}

// ---- wiring ------------------------------------------------------------------------

function buildFields() {
  const list = $("fields");
  for (const [key, label, , unit] of FIELDS) {
    const cell = document.createElement("div");
    cell.innerHTML = "<dt></dt><dd><span></span><small></small></dd>";
    cell.querySelector("dt").textContent = label;
    cell.querySelector("dd").id = "field-" + key;
    cell.querySelector("small").textContent = unit;
    list.append(cell);
  }
}

function watchRate() {
  let last = window.benchStats.updates, lastTime = performance.now();
  setInterval(() => {
    const now = performance.now(), count = window.benchStats.updates;
    $("rate").textContent = ((count - last) / ((now - lastTime) / 1000)).toFixed(0) + " updates/s";
    last = count; lastTime = now;
  }, 1000);
}

async function start() {
  buildFields();
  $("connect").onclick = connect;
  $("disconnect").onclick = () => post("disconnect");
  $("refresh").onclick = () => loadAdapters(null);
  $("reconnect").onclick = () => post("reconnect");
  $("stop").onclick = () => post("stop");
  $("open").onclick = () => { setJogTarget(0); jog("move", 0); };
  $("close").onclick = () => { setJogTarget(4095); jog("move", 4095); };
  $("move").onclick = () => jog("move", jogTarget());
  $("move-to").onclick = () => jog("move_to", jogTarget());
  $("grip").onclick = grip;
  $("message-close").onclick = () => { $("message").hidden = true; };
  $("jog-slider").oninput = () => setJogTarget(Number($("jog-slider").value));
  $("jog-slider").onchange = () => jog("move", Number($("jog-slider").value));
  $("jog-target").onchange = () => { $("jog-slider").value = jogTarget(); };
  $("jog-unit").onchange = () => setJogTarget(Number($("jog-slider").value));
  window.addEventListener("pagehide", () => navigator.sendBeacon("/api/close", JSON.stringify({ token: TOKEN })));
  window.addEventListener("resize", scheduleDraw);
  watchRate();

  const config = await (await fetch("/api/config")).json();
  $("library").textContent = config.library;
  $("station").value = config.presets.station || 0;
  loadAdapters(config.presets).catch((e) => { $("adapters-note").textContent = String(e); });

  const events = new EventSource("/events");
  events.onmessage = (event) => apply(JSON.parse(event.data));
  events.onerror = () => {
    $("link").classList.remove("on");
    $("link-text").textContent = "bench server not reachable";
  };
}

start();
