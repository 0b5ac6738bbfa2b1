// KorveDB browser console: connects to the server's WebSocket, sends each
// query as one text message, and shows every reply: the status line with
// the seven counters, and the decoded result rows as a table.
'use strict';

(function () {
  // ---- Wire format ------------------------------------------------------------

  // Structural tags of a result payload.
  const TAG = { START: 1, END: 3, NODES: 6, LINKS: 7, LINK_TYPE: 17, NIL: 18, ROW: 19, ROWS: 20 };
  // Value types.
  const VT = {
    STRING: 1, INT: 2, FLOAT: 3, BOOL: 4, STRING_ARRY: 5, INT_ARRY: 6, FLOAT_ARRY: 7,
    NODE: 8, LINK: 9, PATH: 10, NIL: 18,
  };
  // A 32-bit field with every bit set: "no string" as a length, an error elsewhere.
  const NONE = 0xffffffff;

  // The server's status names by code; a page cannot include the header that
  // defines them, so the console client's tests compare this copy with it.
  const STATUS_NAMES = [null,
    'OK', 'NO_MEM_ERR', 'SYNTAX_ERR', 'NO_Exp_ERR', 'NO_LNK_ERR', 'NO_ARROW_ERR',
    'DOU_ARROW_ERR', 'NO_HEAD_ERR', 'NO_TAIL_ERR', 'CHAR_NUM_UL_ERR', 'NOT_PATTERN_ERR',
    'DUP_VAR_NM_ERR', 'NO_SM_TYPE_ERR', 'NO_SUP_TYPE', 'WRON_EXP', 'NOT_SUPPORT',
    'WHERE_SYN_ERR', 'WHERE_RUN_ERR', 'NO_VAR_ERR', 'NO_PAIR_BRK', 'CLIST_HAS_LINK_ERR',
    'CLIST_OPR_ERR', 'ORDER_BY_SYN_ERR', 'DEL_PATH_ERR', 'UNDEFINED_VAR_ERR',
    'WHERE_PTN_NO_VAR_ERR', 'NO_PROC_ERR', 'CSV_FILE_ERR', 'CSV_ROW_VAR_ERR',
    'CSV_ROW_VAR_ERR', 'CSV_COL_NAME_ERR', 'QUREY_TIMEOUT_ERR'];
  // The counters of a result header, in order, as the console client labels them.
  const COUNTER_LABELS = ['result', 'add nodes', 'add links', 'modify nodes', 'modify links',
    'delete nodes', 'delete links'];

  const utf8 = new TextDecoder('utf-8');
  const utf8Encoder = new TextEncoder();

  class DecodeError extends Error {}

  // Sequential reads from a byte array; nothing is read past its end.
  class Cursor {
    constructor(bytes) {
      this.bytes = bytes;
      this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      this.pos = 0;
    }
    need(n, what) {
      if (this.bytes.length - this.pos < n) throw new DecodeError(`payload ends inside ${what}`);
    }
    byte(what) {
      this.need(1, what);
      return this.bytes[this.pos++];
    }
    expect(tag, what) {
      const got = this.byte(what);
      if (got !== tag) throw new DecodeError(`expected ${what} tag ${tag}, got ${got} at byte ${this.pos - 1}`);
    }
    uint(what) {
      this.need(4, what);
      const v = this.view.getUint32(this.pos);
      this.pos += 4;
      return v;
    }
    // A count, id or position: all bits set is an error.
    field(what) {
      const v = this.uint(what);
      if (v === NONE) throw new DecodeError(`invalid ${what}`);
      return v;
    }
    // Length-prefixed text; null for the "no string" length.
    string(what) {
      const len = this.uint(what);
      if (len === NONE) return null;
      this.need(len, what);
      const s = utf8.decode(this.bytes.subarray(this.pos, this.pos + len));
      this.pos += len;
      return s;
    }
    stringList(what) {
      const n = this.field(`${what} count`);
      const out = [];
      for (let i = 0; i < n; i++) out.push(this.string(what));
      return out;
    }
    position(table, what) {
      const p = this.field(what);
      if (p >= table.length) throw new DecodeError(`${what} ${p} outside its table of ${table.length}`);
      return table[p];
    }
  }

  // Numbers travel as decimal text; they are read the way the console
  // client reads them (leading digits, 0 when there are none).
  function toInt(text) {
    const v = parseInt(text === null ? '' : text, 10);
    return Number.isNaN(v) ? 0 : v;
  }
  function toFloat(text) {
    const v = parseFloat(text === null ? '' : text);
    return Number.isNaN(v) ? 0 : v;
  }

  // A property value of type 1 to 7.
  function readValue(c, type) {
    switch (type) {
      case VT.STRING: return c.string('string value');
      case VT.INT: case VT.BOOL: return toInt(c.string('number'));
      case VT.FLOAT: return toFloat(c.string('number'));
      case VT.STRING_ARRY: case VT.INT_ARRY: case VT.FLOAT_ARRY: {
        const n = c.field('array count');
        const out = [];
        for (let i = 0; i < n; i++) {
          const s = c.string('array element');
          out.push(type === VT.STRING_ARRY ? s : type === VT.INT_ARRY ? toInt(s) : toFloat(s));
        }
        return out;
      }
      default: throw new DecodeError(`unknown value type ${type}`);
    }
  }

  function readProperties(c, keys) {
    const n = c.field('property count');
    const props = [];
    for (let i = 0; i < n; i++) {
      const key = c.position(keys, 'property key');
      const type = c.field('property type');
      props.push({ key, type, value: readValue(c, type) });
    }
    return props;
  }

  // Decodes a whole result payload into its name tables, nodes, links and rows.
  function decodeResult(bytes) {
    const c = new Cursor(bytes);
    c.expect(TAG.START, 'start');
    const labels = c.stringList('label');
    const types = c.stringList('type');
    const keys = c.stringList('key');

    c.expect(TAG.NODES, 'node block');
    const nodes = [];
    for (let i = 0, n = c.field('node count'); i < n; i++) {
      const id = c.field('node id');
      const nodeLabels = [];
      for (let k = 0, m = c.field('label count'); k < m; k++) nodeLabels.push(c.position(labels, 'label'));
      nodes.push({ kind: 'node', id, labels: nodeLabels, props: readProperties(c, keys) });
    }

    c.expect(TAG.LINKS, 'link block');
    const links = [];
    for (let i = 0, n = c.field('link count'); i < n; i++) {
      const id = c.field('link id');
      const head = c.field('head node id');
      const tail = c.field('tail node id');
      const typeTag = c.byte('link type tag');
      let type = null;
      if (typeTag === TAG.LINK_TYPE) type = c.position(types, 'link type');
      else if (typeTag !== TAG.NIL) throw new DecodeError(`bad link type tag ${typeTag}`);
      links.push({ kind: 'link', id, head, tail, type, props: readProperties(c, keys) });
    }

    // The first element with an id, as the console client looks them up.
    const byId = (list, id) => list.find((e) => e.id === id) || null;

    c.expect(TAG.ROWS, 'row block');
    const rows = [];
    for (let i = 0, n = c.field('row count'); i < n; i++) {
      c.expect(TAG.ROW, 'row');
      const row = [];
      for (let k = 0, m = c.field('value count'); k < m; k++) {
        const type = c.byte('value type');
        switch (type) {
          case VT.NIL: row.push({ type, value: null }); break;
          case VT.NODE: row.push({ type, value: byId(nodes, c.field('node id')) }); break;
          case VT.LINK: row.push({ type, value: byId(links, c.field('link id')) }); break;
          case VT.PATH: {
            const path = [];
            for (let e = 0, len = c.field('path length'); e < len; e++) {
              const id = c.field('path element');
              path.push(e % 2 === 0 ? byId(nodes, id) : byId(links, id));
            }
            row.push({ type, value: path });
            break;
          }
          default: row.push({ type, value: readValue(c, type) });
        }
      }
      rows.push(row);
    }
    c.expect(TAG.END, 'end');
    if (c.pos !== bytes.length) throw new DecodeError(`${bytes.length - c.pos} bytes after the end tag`);
    return { labels, types, keys, nodes, links, rows };
  }

  // ---- Replies ------------------------------------------------------------------

  function findCRLF(bytes, from) {
    for (let i = from; i + 1 < bytes.length; i++) if (bytes[i] === 13 && bytes[i + 1] === 10) return i;
    return -1;
  }

  function decimal(text, what) {
    if (!/^-?\d+$/.test(text)) throw new DecodeError(`bad ${what}: ${JSON.stringify(text)}`);
    return parseInt(text, 10);
  }

  // Splits one message into the replies it holds (normally exactly one).
  function parseReplies(bytes) {
    const replies = [];
    let pos = 0;
    while (pos < bytes.length) {
      const kind = String.fromCharCode(bytes[pos]);
      if (kind === '@') {
        replies.push({ kind: 'ok' });
        pos += 1;
        continue;
      }
      const eol = findCRLF(bytes, pos + 1);
      if (eol < 0) throw new DecodeError('reply header without CR LF');
      const line = utf8.decode(bytes.subarray(pos + 1, eol));
      if (kind === '#' || kind === '$') {
        const len = decimal(line, 'text length');
        const start = eol + 2;
        if (len < 0 || start + len > bytes.length) throw new DecodeError('reply text shorter than announced');
        const text = utf8.decode(bytes.subarray(start, start + len));
        replies.push({ kind: kind === '#' ? 'info' : 'error', text });
        pos = start + len;
      } else if (kind === '*') {
        const fields = line.split(',');
        if (fields.length !== 10) throw new DecodeError(`result header with ${fields.length} fields`);
        const nums = fields.map((f) => decimal(f, 'result header field'));
        const len = nums[9];
        const start = eol + 2;
        if (len < 0 || start + len + 2 > bytes.length) throw new DecodeError('result body shorter than announced');
        if (bytes[start + len] !== 13 || bytes[start + len + 1] !== 10) throw new DecodeError('no CR LF after the result body');
        const reply = { kind: 'result', status: nums[0], cursor: nums[1], counters: nums.slice(2, 9), bodyLength: len };
        if (len > 0) {
          try {
            reply.result = decodeResult(bytes.subarray(start, start + len));
          } catch (e) {
            if (!(e instanceof DecodeError)) throw e;
            reply.decodeError = e.message;
          }
        }
        replies.push(reply);
        pos = start + len + 2;
      } else {
        throw new DecodeError(`unknown reply kind byte ${bytes[pos]}`);
      }
    }
    return replies;
  }

  // ---- Rendering ------------------------------------------------------------------
  // Every text from the server goes into the page as text, never as markup.

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function scalarText(type, value) {
    switch (type) {
      case VT.STRING: return value === null ? '(nil)' : JSON.stringify(value);
      case VT.INT: return String(value);
      case VT.FLOAT: return value.toFixed(6);
      case VT.BOOL: return value === 1 ? 'TRUE' : 'FALSE';
      case VT.STRING_ARRY: return '[' + value.map((s) => (s === null ? '(nil)' : JSON.stringify(s))).join(', ') + ']';
      case VT.INT_ARRY: return '[' + value.map(String).join(', ') + ']';
      case VT.FLOAT_ARRY: return '[' + value.map((v) => v.toFixed(6)).join(', ') + ']';
      default: return '';
    }
  }

  function propsElement(props) {
    const box = el('span', 'props');
    box.append('{');
    props.forEach((p, i) => {
      if (i > 0) box.append(', ');
      box.append(el('span', 'key', p.key), ': ', el('span', 'val', scalarText(p.type, p.value)));
    });
    box.append('}');
    return box;
  }

  function nodeElement(node) {
    const e = el('span', 'node');
    e.append('(', el('span', 'id', '#' + node.id));
    for (const label of node.labels) e.append(el('span', 'label', ':' + label));
    if (node.props.length > 0) e.append(' ', propsElement(node.props));
    e.append(')');
    return e;
  }

  function linkElement(link) {
    const e = el('span', 'link');
    e.append('[', el('span', 'id', '#' + link.id));
    if (link.type !== null) e.append(el('span', 'type', ':' + link.type));
    e.append(' ', el('span', 'ends', `${link.head}\u2192${link.tail}`));
    if (link.props.length > 0) e.append(' ', propsElement(link.props));
    e.append(']');
    return e;
  }

  function missing() { return el('span', 'nil', '(nil)'); }

  // A path reads node -[link]-> node ..., each arrow pointing the way its link runs.
  function pathElement(path) {
    const e = el('span', 'path');
    path.forEach((item, i) => {
      if (i % 2 === 0) {
        e.append(item ? nodeElement(item) : missing());
        return;
      }
      const prev = path[i - 1];
      const backwards = item && prev && item.tail === prev.id && item.head !== prev.id;
      e.append(backwards ? '<-' : '-', item ? linkElement(item) : missing(), backwards ? '-' : '->');
    });
    return e;
  }

  function valueElement(cell) {
    if (cell.value === null) return missing();
    switch (cell.type) {
      case VT.NODE: return nodeElement(cell.value);
      case VT.LINK: return linkElement(cell.value);
      case VT.PATH: return pathElement(cell.value);
      default: return el('span', 'scalar', scalarText(cell.type, cell.value));
    }
  }

  function statusLine(reply) {
    const line = el('div', 'status-line');
    const name = STATUS_NAMES[reply.status] || '(null)';
    const fields = [['status', name], ['cursor', reply.cursor]];
    COUNTER_LABELS.forEach((label, i) => fields.push([label, reply.counters[i]]));
    for (const [label, value] of fields) {
      const f = el('span', 'field');
      f.dataset.field = label;
      f.append(el('span', 'name', label), el('span', 'value', String(value)));
      line.append(f);
    }
    if (reply.status !== 1) line.classList.add('failed');
    return line;
  }

  function rowsTable(result) {
    const width = result.rows.reduce((w, r) => Math.max(w, r.length), 0);
    const table = el('table', 'rows');
    const head = table.createTHead().insertRow();
    head.append(el('th', null, '#'));
    for (let i = 1; i <= width; i++) head.append(el('th', null, String(i)));
    const body = table.createTBody();
    result.rows.forEach((row, n) => {
      const tr = body.insertRow();
      tr.append(el('td', 'rownum', String(n + 1)));
      for (let i = 0; i < width; i++) {
        const td = tr.insertCell();
        if (i < row.length) td.append(valueElement(row[i]));
      }
    });
    return table;
  }

  function graphSummary(result) {
    const d = el('details', 'graph');
    d.append(el('summary', null, `${result.nodes.length} nodes, ${result.links.length} links`));
    const list = el('ul');
    const items = result.nodes.map(nodeElement).concat(result.links.map(linkElement));
    for (const item of items) {
      const li = el('li');
      li.append(item);
      list.append(li);
    }
    d.append(list);
    return d;
  }

  function replyElement(reply) {
    const box = el('div', 'reply reply-' + reply.kind);
    if (reply.kind === 'ok') box.append(el('div', 'ok', 'OK'));
    else if (reply.kind === 'info') box.append(el('pre', 'info', reply.text));
    else if (reply.kind === 'error') box.append(el('pre', 'error', reply.text));
    else {
      box.append(statusLine(reply));
      if (reply.decodeError) box.append(el('div', 'error', 'could not decode the result: ' + reply.decodeError));
      else if (reply.result) {
        box.append(rowsTable(reply.result));
        if (reply.result.nodes.length + reply.result.links.length > 0) box.append(graphSummary(reply.result));
      }
    }
    return box;
  }

  // ---- Connection and input ---------------------------------------------------------

  const params = new URLSearchParams(location.search);
  const ui = {};
  let socket = null;
  const pending = [];  // queries typed while an answer is outstanding
  let waiting = null;  // the entry awaiting its reply
  let script = params.getAll('run');  // queries to run on connecting, then state "done"
  const history = [];
  let historyPos = 0;

  function setState(state, text) {
    document.body.dataset.state = state;
    ui.state.textContent = text || state;
    ui.state.className = 'state state-' + state;
  }

  function defaultServer() {
    if (params.get('server')) return params.get('server');
    const host = location.hostname || '127.0.0.1';
    return `ws://${host}:8839`;
  }

  // Ends the queries of a connection that is gone: the one awaiting its reply
  // and those still queued.  Their entries say so and can be cleared.
  function abandonQueries() {
    if (waiting) {
      waiting.append(el('div', 'error', 'connection closed before the reply'));
      waiting.classList.remove('busy');
      waiting = null;
    }
    for (const { entry } of pending.splice(0)) {
      entry.append(el('div', 'error', 'not sent: the connection closed'));
      entry.classList.remove('busy');
    }
  }

  function connect() {
    if (socket) {
      // The old socket's events are ignored from here on, so its queries
      // end now; otherwise the new connection would wait for their replies.
      const old = socket;
      socket = null;
      old.close();
      abandonQueries();
    }
    const url = ui.server.value.trim();
    setState('connecting', 'connecting to ' + url);
    let ws;
    try {
      ws = new WebSocket(url);
    } catch (e) {
      setState('error', 'cannot connect: ' + e.message);
      return;
    }
    ws.binaryType = 'arraybuffer';
    socket = ws;
    ws.onopen = () => {
      setState('ready', 'connected to ' + url);
      for (const q of script) enqueue(q);
      sendNext();
    };
    ws.onmessage = (ev) => {
      if (socket !== ws) return;
      const bytes = typeof ev.data === 'string' ? utf8Encoder.encode(ev.data) : new Uint8Array(ev.data);
      onReply(bytes);
    };
    ws.onclose = (ev) => {
      if (socket !== ws) return;
      socket = null;
      abandonQueries();
      setState(document.body.dataset.state === 'connecting' ? 'error' : 'closed',
        `connection closed (code ${ev.code})`);
    };
  }

  function onReply(bytes) {
    let replies;
    try {
      replies = parseReplies(bytes);
    } catch (e) {
      if (!(e instanceof DecodeError)) throw e;
      replies = null;
      (waiting || ui.log).append(el('div', 'error', 'protocol error: ' + e.message));
    }
    if (waiting) {
      if (replies) for (const r of replies) waiting.append(replyElement(r));
      waiting.classList.remove('busy');
      waiting = null;
    }
    sendNext();
  }

  function enqueue(query) {
    const entry = el('div', 'entry busy');
    entry.append(el('pre', 'query', query));
    ui.log.append(entry);
    pending.push({ query, entry });
  }

  function sendNext() {
    if (waiting || !socket || socket.readyState !== WebSocket.OPEN) return;
    const next = pending.shift();
    if (!next) {
      if (script.length > 0) {
        script = [];
        setState('done', ui.state.textContent);
      }
      return;
    }
    waiting = next.entry;
    socket.send(next.query);
    next.entry.scrollIntoView({ block: 'nearest' });
  }

  function run() {
    const query = ui.query.value.trim();
    if (!query) return;
    if (!socket || socket.readyState !== WebSocket.OPEN) {
      setState(document.body.dataset.state, 'not connected');
      return;
    }
    history.push(query);
    historyPos = history.length;
    ui.query.value = '';
    enqueue(query);
    sendNext();
  }

  function onKey(ev) {
    if (ev.key === 'Enter' && !ev.shiftKey) {
      ev.preventDefault();
      run();
    } else if ((ev.key === 'ArrowUp' || ev.key === 'ArrowDown') && !ui.query.value.includes('\n')) {
      const step = ev.key === 'ArrowUp' ? -1 : 1;
      const pos = historyPos + step;
      if (pos < 0 || pos > history.length) return;
      ev.preventDefault();
      historyPos = pos;
      ui.query.value = pos < history.length ? history[pos] : '';
    }
  }

  document.addEventListener('DOMContentLoaded', () => {
    for (const id of ['server', 'connect', 'state', 'query', 'run', 'log', 'clear']) ui[id] = document.getElementById(id);
    ui.server.value = defaultServer();
    ui.connect.addEventListener('click', connect);
    ui.run.addEventListener('click', run);
    ui.clear.addEventListener('click', () => {
      for (const entry of [...ui.log.children]) if (!entry.classList.contains('busy')) entry.remove();
    });
    ui.query.addEventListener('keydown', onKey);
    connect();
  });
})();
