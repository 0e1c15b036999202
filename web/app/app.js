// Says hello on the server's WebSocket and shows its answer and receivers.
// What it learnt is kept in window.vantrel as well as shown.
const state = (window.vantrel = {
  isolated: self.crossOriginIsolated === true,
  info: null,
  hello: null,
  devices: null,
  status: "loading",
});

function show(id, text) {
  document.getElementById(id).textContent = text;
}

function setStatus(text) {
  state.status = text;
  show("status", text);
}

function tokenFromLink() {
  const match = /(?:^|[#&])token=([^&]*)/.exec(location.hash);
  return match ? decodeURIComponent(match[1]) : "";
}

function describeDevice(d) {
  return `${d.usb ? d.usb.name : "receiver"} ${d.serial}${d.busy ? " (in use)" : ""}`;
}

function onMessage(event) {
  if (typeof event.data !== "string") return;
  let message;
  try {
    message = JSON.parse(event.data);
  } catch {
    return;
  }
  if (message.type === "hello") {
    state.hello = message;
    show("server", `${message.server}, protocol ${message.protocol} ${message.version}, quality up to ${message.max_margin}`);
  } else if (message.type === "devices") {
    state.devices = message.devices;
    show("devices", message.devices.length ? message.devices.map(describeDevice).join(", ") : "none offered");
    setStatus("connected");
  }
}

async function start() {
  show("isolated", state.isolated ? "yes" : "no");
  try {
    const answer = await fetch("sarv.json", { cache: "no-cache" });
    state.info = await answer.json();
  } catch (e) {
    setStatus(`no server information: ${e}`);
    return;
  }
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const socket = new WebSocket(`${scheme}//${location.host}${state.info.ws}`);
  socket.addEventListener("open", () => {
    const hello = { type: "hello", protocol: "vantrel-iq" };
    const token = tokenFromLink();
    if (token) hello.auth = { scheme: "token", token };
    socket.send(JSON.stringify(hello));
    setStatus("said hello");
  });
  socket.addEventListener("message", onMessage);
  socket.addEventListener("close", (e) => setStatus(`closed (${e.code}${e.reason ? " " + e.reason : ""})`));
}

start();
