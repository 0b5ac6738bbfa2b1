// KorveDB browser console: connects to the server's WebSocket and shows
// every reply to the queries typed, as a table and, when the result holds
// nodes or relationships, as a graph (graph.js).  Protocol 2 (the default): framed
// MessagePack messages in binary WebSocket messages, results with column
// names, counters, the server's time and the current database, errors with a
// caret under the position.  Protocol 1 (?protocol=1 or the selector): each
// query as one text message, the status line with the seven counters and
// the decoded rows in numbered columns.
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
  // client reads them (leading digits, 0 when there are none).  Integers
  // are 64-bit: one beyond 2^53, which a Number would round, is a BigInt.
  function toInt(text) {
    const digits = /^\s*([+-]?\d+)/.exec(text === null ? '' : text);
    if (!digits) return 0;
    const v = parseInt(digits[1], 10);
    return Number.isSafeInteger(v) ? v : BigInt(digits[1]);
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

  // {key: value, ...} of [key, value element] pairs.
  function pairsElement(pairs) {
    const box = el('span', 'props');
    box.append('{');
    pairs.forEach(([key, value], i) => {
      if (i > 0) box.append(', ');
      box.append(el('span', 'key', key), ': ', value);
    });
    box.append('}');
    return box;
  }

  // Properties of a protocol-1 element.
  function propPairs(props) {
    return props.map((p) => [p.key, el('span', 'val', scalarText(p.type, p.value))]);
  }

  // node: {id, labels, props}; pairs as for pairsElement.
  function nodeElement(node, pairs = propPairs(node.props)) {
    const e = el('span', 'node');
    e.append('(', el('span', 'id', '#' + node.id));
    for (const label of node.labels) e.append(el('span', 'label', ':' + label));
    if (pairs.length > 0) e.append(' ', pairsElement(pairs));
    e.append(')');
    return e;
  }

  // link: {id, type, head, tail, props}.
  function linkElement(link, pairs = propPairs(link.props)) {
    const e = el('span', 'link');
    e.append('[', el('span', 'id', '#' + link.id));
    if (link.type !== null) e.append(el('span', 'type', ':' + link.type));
    e.append(' ', el('span', 'ends', `${link.head}\u2192${link.tail}`));
    if (pairs.length > 0) e.append(' ', pairsElement(pairs));
    e.append(']');
    return e;
  }

  function missing() { return el('span', 'nil', '(nil)'); }

  // A path reads node -[link]-> node ..., each arrow pointing the way its
  // link runs; show renders one element.
  function pathElement(path, show = (item, isNode) => (isNode ? nodeElement(item) : linkElement(item))) {
    const e = el('span', 'path');
    path.forEach((item, i) => {
      if (i % 2 === 0) {
        e.append(item ? show(item, true) : missing());
        return;
      }
      const prev = path[i - 1];
      const backwards = item && prev && item.tail === prev.id && item.head !== prev.id;
      e.append(backwards ? '<-' : '-', item ? show(item, false) : missing(), backwards ? '-' : '->');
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
    const items = result.nodes.map((n) => nodeElement(n)).concat(result.links.map((l) => linkElement(l)));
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
        const table = el('div', 'table-pane');
        table.append(rowsTable(reply.result));
        if (reply.result.nodes.length + reply.result.links.length > 0) table.append(graphSummary(reply.result));
        box.append(v1ResultView(reply.result, table));
      }
    }
    return box;
  }


  // ---- Protocol 2 ---------------------------------------------------------------------
  // Frames: a 4-byte big-endian length and a MessagePack map; graph values
  // are extension types 1 (node), 2 (relationship) and 3 (path).

  const MAGIC = new Uint8Array([0xff, 0x4b, 0x4f, 0x52, 0x56, 0x45, 0x02, 0x00]);
  const EXT = { NODE: 1, RELATIONSHIP: 2, PATH: 3 };

  const codec = new MessagePack.ExtensionCodec();
  // 64-bit integers arrive as BigInt, so that none is rounded.
  const decodeOptions = { extensionCodec: codec, useBigInt64: true };
  const refuse = () => null;  // the console never sends graph values
  codec.register({ type: EXT.NODE, encode: refuse, decode: (data) => {
    const [id, labels, props] = MessagePack.decode(data, decodeOptions);
    return { graph: 'node', id, labels, props };
  } });
  codec.register({ type: EXT.RELATIONSHIP, encode: refuse, decode: (data) => {
    const [id, type, head, tail, props] = MessagePack.decode(data, decodeOptions);
    return { graph: 'link', id, type, head, tail, props };
  } });
  codec.register({ type: EXT.PATH, encode: refuse, decode: (data) => (
    { graph: 'path', items: MessagePack.decode(data, decodeOptions) }) });

  function frame(message) {
    const body = MessagePack.encode(message);
    const out = new Uint8Array(4 + body.length);
    new DataView(out.buffer).setUint32(0, body.length);
    out.set(body, 4);
    return out;
  }

  // Complete frames are taken from the front of the bytes received so far.
  class FrameReader {
    constructor() { this.bytes = new Uint8Array(0); }
    feed(chunk) {
      const joined = new Uint8Array(this.bytes.length + chunk.length);
      joined.set(this.bytes);
      joined.set(chunk, this.bytes.length);
      this.bytes = joined;
    }
    next() {
      if (this.bytes.length < 4) return null;
      const len = new DataView(this.bytes.buffer, this.bytes.byteOffset, 4).getUint32(0);
      if (this.bytes.length < 4 + len) return null;
      const body = this.bytes.subarray(4, 4 + len);
      this.bytes = this.bytes.subarray(4 + len);
      let message;
      try {
        message = MessagePack.decode(body, decodeOptions);
      } catch (e) {
        throw new DecodeError('a reply that is not MessagePack: ' + e.message);
      }
      if (message === null || typeof message !== 'object' || typeof message.type !== 'string')
        throw new DecodeError('a reply without a type');
      return message;
    }
  }

  function v2Pairs(props) {
    return Object.entries(props || {}).map(([k, v]) => [k, v2Value(v)]);
  }

  function v2Value(v) {
    if (v === null || v === undefined) return missing();
    if (v instanceof Uint8Array) return el('span', 'scalar', `<${v.length} bytes>`);
    if (Array.isArray(v)) {
      const box = el('span', 'list');
      box.append('[');
      v.forEach((item, i) => box.append(i > 0 ? ', ' : '', v2Value(item)));
      box.append(']');
      return box;
    }
    if (typeof v === 'object') {
      if (v.graph === 'node') return nodeElement(v, v2Pairs(v.props));
      if (v.graph === 'link') return linkElement(v, v2Pairs(v.props));
      if (v.graph === 'path') return pathElement(v.items, (item) => v2Value(item));
      return pairsElement(v2Pairs(v));
    }
    if (typeof v === 'string') return el('span', 'scalar', JSON.stringify(v));
    return el('span', 'scalar', String(v));
  }

  const V2_COUNTERS = [['result', 'result'], ['add_nodes', 'add nodes'], ['add_links', 'add links'],
    ['modify_nodes', 'modify nodes'], ['modify_links', 'modify links'], ['delete_nodes', 'delete nodes'],
    ['delete_links', 'delete links']];

  function field(line, label, value) {
    const f = el('span', 'field');
    f.dataset.field = label;
    f.append(el('span', 'name', label), el('span', 'value', String(value)));
    line.append(f);
  }

  function v2SummaryLine(summary) {
    const line = el('div', 'status-line');
    field(line, 'status', STATUS_NAMES[summary.status] || String(summary.status));
    const counters = summary.counters || {};
    for (const [key, label] of V2_COUNTERS) field(line, label, counters[key] ?? 0);
    field(line, 'time', `${((summary.time || 0) * 1000).toFixed(3)} ms`);
    field(line, 'database', summary.database ?? '(none)');
    if (summary.discarded) field(line, 'discarded', 'yes');
    return line;
  }

  function v2Table(columns, rows) {
    const table = el('table', 'rows');
    const head = table.createTHead().insertRow();
    head.append(el('th', null, '#'));
    for (const name of columns) head.append(el('th', null, name));
    const body = table.createTBody();
    rows.forEach((row, n) => {
      const tr = body.insertRow();
      tr.append(el('td', 'rownum', String(n + 1)));
      for (const cell of row) tr.insertCell().append(v2Value(cell));
    });
    return table;
  }

  // The error, then the query line it points into with a caret under the column.
  function v2ErrorText(error, query) {
    const status = error.status ? ` (${STATUS_NAMES[error.status] || error.status})` : '';
    let text = `${error.kind}: ${error.message}${status}`;
    if (error.line && error.column) {
      const line = query.split('\n')[error.line - 1];
      if (line !== undefined) text += `\n${line}\n${' '.repeat(error.column - 1)}^`;
    }
    return text;
  }

  // One reply: {query, columns, rows, summary | error}.
  function v2ReplyElement(reply) {
    if (reply.error) {
      const box = el('div', 'reply reply-error');
      box.append(el('pre', 'error', v2ErrorText(reply.error, reply.query)));
      return box;
    }
    const box = el('div', 'reply reply-result');
    box.append(v2SummaryLine(reply.summary));
    if (reply.summary.info) box.append(el('pre', 'info', reply.summary.info));
    if (reply.summary.profile) box.append(el('pre', 'info', reply.summary.profile));
    if (reply.columns.length > 0) {
      const graph = KorveGraph.collect(reply.rows, KorveGraph.emptyGraph());
      box.append(resultView(reply.columns, reply.rows, v2Table(reply.columns, reply.rows), graph, expandNode));
    }
    return box;
  }

  // ---- Result views and exports ---------------------------------------------------------
  // Protocol-1 cells are turned into the decoded form of protocol 2, so that
  // the graph view and the exports handle one form.

  function v1Plain(type, value) {
    switch (type) {
      case VT.NIL: return null;
      case VT.BOOL: return value === 1;
      case VT.NODE:
        return value && { graph: 'node', id: value.id, labels: value.labels, props: v1Props(value.props) };
      case VT.LINK:
        return value && { graph: 'link', id: value.id, type: value.type, head: value.head, tail: value.tail,
          props: v1Props(value.props) };
      case VT.PATH:
        return { graph: 'path', items: value.map((item, i) => item && v1Plain(i % 2 === 0 ? VT.NODE : VT.LINK, item)) };
      default: return value;
    }
  }

  function v1Props(props) {
    return Object.fromEntries(props.map((p) => [p.key, v1Plain(p.type, p.value)]));
  }

  // Protocol 1 numbers its columns; its graph is the result's tables of
  // distinct nodes and links.  It takes no parameters, so nodes do not expand.
  function v1ResultView(result, table) {
    const width = result.rows.reduce((w, r) => Math.max(w, r.length), 0);
    const columns = Array.from({ length: width }, (_, i) => String(i + 1));
    const rows = result.rows.map((row) => columns.map((_, i) => (i < row.length ? v1Plain(row[i].type, row[i].value) : null)));
    const graph = KorveGraph.emptyGraph();
    for (const n of result.nodes) graph.nodes.set(n.id, v1Plain(VT.NODE, n));
    for (const l of result.links) graph.links.set(l.id, v1Plain(VT.LINK, l));
    return resultView(columns, rows, table, graph, null);
  }

  // A value as JSON: nodes as {id, labels, properties}, relationships as
  // {id, type, start, end, properties}, paths as the list of their elements.
  function jsonValue(v) {
    if (v === null || v === undefined) return null;
    if (v instanceof Uint8Array) return [...v];
    if (Array.isArray(v)) return v.map(jsonValue);
    if (typeof v === 'object') {
      if (v.graph === 'node') return { id: v.id, labels: v.labels, properties: jsonProps(v.props) };
      if (v.graph === 'link') {
        return { id: v.id, type: v.type, start: v.head, end: v.tail, properties: jsonProps(v.props) };
      }
      if (v.graph === 'path') return v.items.map(jsonValue);
      return jsonProps(v);
    }
    // JSON numbers have any width; JSON.stringify writes a BigInt only as raw text.
    if (typeof v === 'bigint') return JSON.rawJSON ? JSON.rawJSON(String(v)) : String(v);
    return v;
  }

  function jsonProps(props) {
    return Object.fromEntries(Object.entries(props || {}).map(([k, v]) => [k, jsonValue(v)]));
  }

  // One CSV field (RFC 4180): scalars as text, everything else as its JSON.
  function csvField(v) {
    const j = jsonValue(v);
    const text = j === null ? '' : typeof j === 'object' ? JSON.stringify(j) : String(j);
    return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  const EXPORTS = {
    csv: { type: 'text/csv', text: (columns, rows) => [columns, ...rows].map((r) => r.map(csvField).join(',')).join('\r\n') + '\r\n' },
    json: { type: 'application/json',
      text: (columns, rows) => JSON.stringify({ columns, rows: rows.map((r) => r.map(jsonValue)) }, null, 2) + '\n' },
  };

  let exported = 0;  // numbers the exported files of this page

  // Download links of a result.  A file is made when its link is first
  // clicked (prepare(), before the browser follows the link), so that large
  // results are not held twice; its object URL is released when the entry
  // is cleared.
  function exportLinks(columns, rows) {
    const box = el('span', 'exports');
    const n = ++exported;
    for (const [format, { type, text }] of Object.entries(EXPORTS)) {
      const a = el('a', 'export', format.toUpperCase());
      a.dataset.format = format;
      a.download = `korvedb-result-${n}.${format}`;
      a.href = '#';  // a link before it is clicked, for the keyboard too
      a.prepare = () => {
        if (!a.href.startsWith('blob:')) a.href = URL.createObjectURL(new Blob([text(columns, rows)], { type }));
        return a.href;
      };
      a.addEventListener('click', a.prepare);
      box.append(a);
    }
    return box;
  }

  function releaseExports(root) {
    for (const a of root.querySelectorAll('a.export')) if (a.href.startsWith('blob:')) URL.revokeObjectURL(a.href);
  }

  // The table and, when the result holds nodes or relationships, the graph
  // (shown first) as tabs, with the export links.  mount() shows the first
  // tab once the view is in the page.
  function resultView(columns, rows, table, graph, expand) {
    const box = el('div', 'result-view');
    const bar = el('div', 'result-bar');
    box.append(bar);
    const panes = [['Table', table]];
    let graphView = null;
    if (graph.nodes.size + graph.links.size > 0) {
      graphView = KorveGraph.view(graph, { expand });
      panes.unshift(['Graph', graphView]);
    }
    const select = (name) => {
      panes.forEach(([n, pane], i) => {
        pane.hidden = n !== name;
        tabs[i].classList.toggle('active', n === name);
      });
      if (name === 'Graph') graphView.korveGraph.shown();
    };
    const tabs = panes.map(([name, pane]) => {
      const tab = el('button', 'tab', name);
      tab.dataset.tab = name.toLowerCase();
      tab.addEventListener('click', () => select(name));
      bar.append(tab);
      box.append(pane);
      return tab;
    });
    bar.append(exportLinks(columns, rows));
    box.mount = () => select(panes[0][0]);
    return box;
  }

  // Adds a reply's element to its entry and draws its views.
  function showReply(entry, box) {
    entry.append(box);
    for (const view of box.querySelectorAll('.result-view')) view.mount();
  }

  // Protocol 2: the neighbours of a node, for the graph view.  The language
  // has no lookup by id, so the node is matched by its labels and its string
  // and boolean properties (those that survive the round trip through the
  // page unchanged) and the rows of other nodes are dropped here.
  const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;
  function expandNode(node) {
    if (protocol !== 2) return Promise.reject(new Error('the connection no longer speaks protocol 2'));
    const labels = (node.labels || []).filter((l) => IDENTIFIER.test(l)).map((l) => ':' + l).join('');
    const params = {};
    const pairs = [];
    for (const [key, value] of Object.entries(node.props || {})) {
      if (!IDENTIFIER.test(key) || !(typeof value === 'string' || typeof value === 'boolean')) continue;
      const name = 'p' + pairs.length;
      params[name] = value;
      pairs.push(`${key}: $${name}`);
    }
    const props = pairs.length > 0 ? ` {${pairs.join(', ')}}` : '';
    return request(`MATCH (n${labels}${props})-[r]-(m) RETURN n, r, m`, params).then((reply) => {
      if (reply.error) throw new Error(`${reply.error.kind}: ${reply.error.message}`);
      const graph = KorveGraph.emptyGraph();
      for (const row of reply.rows) if (row[0] && row[0].id === node.id) KorveGraph.collect(row, graph);
      return graph;
    });
  }

  // ---- Connection and input ---------------------------------------------------------

  const params = new URLSearchParams(location.search);
  const ui = {};
  let protocol = params.get('protocol') === '1' ? 1 : 2;
  let reader = null;    // protocol 2: frames of the current connection
  let welcomed = false; // protocol 2: the server has answered the hello
  let current = null;   // protocol 2: the reply being received
  let socket = null;
  // Requests not yet sent: {query, params, entry} for a query typed or
  // scripted (its reply is shown in entry), {query, params, resolve, reject}
  // for one the page makes itself (its reply goes to resolve).
  const pending = [];
  let waiting = null;   // the request awaiting its reply
  const script = params.getAll('run');  // queries to run once connected, then state "done"
  let scriptState = script.length > 0 ? 'waiting' : 'none';  // waiting, queued, none

  // The current database and the names SHOW DATABASES gave; the database is
  // restored after a reconnect.
  let database = null;
  let databases = [];

  // Reconnecting after a drop: the wait doubles from the first to the last.
  const RETRY_FIRST_MS = 500;
  const RETRY_LAST_MS = 15000;
  let retries = 0;        // attempts since the last connection that worked
  let retryTimer = null;

  // Queries typed, oldest first, kept in localStorage across reloads.
  const HISTORY_KEY = 'korvedb-console-history';
  const HISTORY_MAX = 500;
  let history = loadHistory();
  let historyPos = history.length;

  function loadHistory() {
    try {
      const stored = JSON.parse(localStorage.getItem(HISTORY_KEY) || '[]');
      return Array.isArray(stored) ? stored.filter((q) => typeof q === 'string').slice(-HISTORY_MAX) : [];
    } catch (e) {
      return [];  // unreadable or no storage (a sandboxed page): start empty
    }
  }

  // Appends a query to the stored history (re-read first, so that pages open
  // side by side do not drop each other's queries).
  function remember(query) {
    history = loadHistory();
    if (history[history.length - 1] !== query) history.push(query);
    history.splice(0, Math.max(0, history.length - HISTORY_MAX));
    historyPos = history.length;
    try {
      localStorage.setItem(HISTORY_KEY, JSON.stringify(history));
    } catch (e) {
      // full or unavailable: the history lasts as long as the page
    }
  }

  function setState(state, text) {
    document.body.dataset.state = state;
    ui.state.textContent = text || state;
    ui.state.className = 'state state-' + state;
  }

  function connectedText(url) {
    return protocol === 2 ? `connected to ${url} (protocol 2, database ${database ?? '(none)'})`
      : `connected to ${url}`;
  }

  // Served by the server itself the page connects back to where it came
  // from; opened from disk it tries the default port on this machine.
  function defaultServer() {
    if (params.get('server')) return params.get('server');
    if (/^https?:$/.test(location.protocol)) {
      return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host;
    }
    return 'ws://127.0.0.1:8839';
  }

  function showBanner(text) {
    ui.bannerText.textContent = text;
    ui.banner.hidden = false;
  }

  // Ends the requests of a connection that is gone: the one awaiting its
  // reply and those still queued.  Their entries say so and can be cleared.
  function abandonQueries() {
    const gone = waiting ? [waiting] : [];
    waiting = null;
    current = null;
    for (const item of gone.concat(pending.splice(0))) {
      if (item.reject) {
        item.reject(new Error('the connection closed'));
        continue;
      }
      const sent = gone.includes(item);
      item.entry.append(el('div', 'error', sent ? 'connection closed before the reply' : 'not sent: the connection closed'));
      item.entry.classList.remove('busy');
    }
  }

  // After a drop, waits longer at each attempt, then connects again.
  function scheduleReconnect(code) {
    const delay = Math.min(RETRY_LAST_MS, RETRY_FIRST_MS * 2 ** Math.min(retries, 10));
    retries++;
    showBanner(`Connection lost (code ${code}). Reconnecting in ${(delay / 1000).toFixed(1)} s (attempt ${retries}).`);
    retryTimer = setTimeout(() => {
      retryTimer = null;
      connect(true);
    }, delay);
  }

  // The connection works: the banner goes; after a reconnect the database
  // the user was on is selected again (a new connection starts on the first).
  function connected(url, serverDatabase) {
    const wanted = database;
    const restore = retries > 0 && wanted !== null && wanted !== serverDatabase;
    retries = 0;
    ui.banner.hidden = true;
    if (protocol === 2) database = serverDatabase ?? null;
    setState('ready', connectedText(url));
    if (restore) {
      request('USE ' + wanted).then((reply) => {
        if (protocol === 1 ? reply[0] && reply[0].kind === 'ok' : !reply.error) database = wanted;
        fillDatabases();
      }, () => {});
    }
    refreshDatabases();
    if (scriptState === 'waiting') {
      scriptState = 'queued';
      for (const q of script) enqueue(q);
    }
    sendNext();
  }

  // again: a reconnect after a drop, which keeps counting the attempts.
  function connect(again = false) {
    clearTimeout(retryTimer);
    retryTimer = null;
    if (!again) retries = 0;
    if (socket) {
      // The old socket's events are ignored from here on, so its queries
      // end now; otherwise the new connection would wait for their replies.
      const old = socket;
      socket = null;
      old.close();
      abandonQueries();
    }
    const url = ui.server.value.trim();
    const switched = protocol !== (ui.protocol.value === '1' ? 1 : 2);
    protocol = ui.protocol.value === '1' ? 1 : 2;
    if (switched || !again) database = null;
    reader = new FrameReader();
    welcomed = false;
    current = null;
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
      if (protocol === 2) {
        const hello = frame({ type: 'hello', protocol: 2, client: 'korvedb-web' });
        const first = new Uint8Array(MAGIC.length + hello.length);
        first.set(MAGIC);
        first.set(hello, MAGIC.length);
        ws.send(first);
      } else {
        connected(url, null);
      }
    };
    ws.onmessage = (ev) => {
      if (socket !== ws) return;
      const bytes = typeof ev.data === 'string' ? utf8Encoder.encode(ev.data) : new Uint8Array(ev.data);
      if (protocol === 2) onFrames(bytes, url);
      else onReply(bytes);
    };
    ws.onclose = (ev) => {
      if (socket !== ws) return;
      socket = null;
      abandonQueries();
      setState(document.body.dataset.state === 'connecting' ? 'error' : 'closed',
        `connection closed (code ${ev.code})`);
      scheduleReconnect(ev.code);
    };
  }

  // Hands a complete reply to its request: an entry shows it, a request of
  // the page's own resolves with it.
  function finish(reply, element) {
    const item = waiting;
    waiting = null;
    if (item.resolve) {
      item.resolve(reply);
    } else {
      if (element) showReply(item.entry, element);
      item.entry.classList.remove('busy');
      afterQuery(item.query, reply);
    }
    sendNext();
  }

  // Keeps the database selector in step with what a query changed.
  function afterQuery(query, reply) {
    if (/^\s*(CREATE|DROP)\s+DATABASE\b/i.test(query)) refreshDatabases();
    const use = /^\s*USE\s+(\S+)\s*$/i.exec(query);
    if (!use) return;
    if (protocol === 1 && reply[0] && reply[0].kind === 'ok') database = use[1];
    fillDatabases();  // also puts the selector back after a USE that failed
  }

  function onReply(bytes) {
    let replies;
    try {
      replies = parseReplies(bytes);
    } catch (e) {
      if (!(e instanceof DecodeError)) throw e;
      replies = null;
      ((waiting && waiting.entry) || ui.log).append(el('div', 'error', 'protocol error: ' + e.message));
    }
    if (!waiting) return;
    const box = el('div', 'replies');
    if (replies) for (const r of replies) box.append(replyElement(r));
    finish(replies || [], box);
  }

  // Protocol 2: every complete message of the bytes received.
  function onFrames(bytes, url) {
    reader.feed(bytes);
    for (;;) {
      let m;
      try {
        m = reader.next();
      } catch (e) {
        if (!(e instanceof DecodeError)) throw e;
        ((waiting && waiting.entry) || ui.log).append(el('div', 'error', 'protocol error: ' + e.message));
        socket.close();
        return;
      }
      if (!m) return;
      if (m.type === 'welcome') {
        welcomed = true;
        connected(url, m.database);
      } else if (!welcomed && m.type === 'error') {
        ui.log.append(el('div', 'error', `${m.kind}: ${m.message}`));
      } else if (current && m.type === 'header') {
        current.columns = m.columns || [];
      } else if (current && m.type === 'rows') {
        for (const row of m.rows || []) current.rows.push(row);
      } else if (current && (m.type === 'summary' || m.type === 'error')) {
        if (m.type === 'summary') current.summary = m;
        else current.error = m;
        if (m.database !== undefined) {
          database = m.database;
          ui.state.textContent = connectedText(url);
          fillDatabases();
        }
        const reply = current;
        current = null;
        finish(reply, waiting.resolve ? null : v2ReplyElement(reply));
      } else {
        ((waiting && waiting.entry) || ui.log).append(el('div', 'error', `protocol error: unexpected ${m.type} message`));
      }
    }
  }

  function enqueue(query) {
    const entry = el('div', 'entry busy');
    entry.append(el('pre', 'query', query));
    ui.log.append(entry);
    pending.push({ query, params: {}, entry });
  }

  // A request of the page's own, not shown in the log: resolves with the
  // reply (protocol 2: {columns, rows, summary | error}; protocol 1: the
  // list of replies), rejects when the connection closes first.
  function request(query, queryParams = {}) {
    return new Promise((resolve, reject) => {
      if (!socket) {
        reject(new Error('not connected'));
        return;
      }
      pending.push({ query, params: queryParams, resolve, reject });
      sendNext();
    });
  }

  function sendNext() {
    if (waiting || !socket || socket.readyState !== WebSocket.OPEN) return;
    if (protocol === 2 && !welcomed) return;
    const next = pending.shift();
    if (!next) {
      if (scriptState === 'queued') {
        scriptState = 'none';
        setState('done', ui.state.textContent);
      }
      return;
    }
    waiting = next;
    if (protocol === 2) {
      current = { query: next.query, columns: [], rows: [], summary: null, error: null };
      socket.send(frame({ type: 'run', query: next.query, params: next.params }));
    } else {
      socket.send(next.query);
    }
    if (next.entry) next.entry.scrollIntoView({ block: 'nearest' });
  }

  function refreshDatabases() {
    request('SHOW DATABASES').then((reply) => {
      const text = protocol === 2 ? reply.summary && reply.summary.info
        : reply[0] && reply[0].kind === 'info' && reply[0].text;
      if (typeof text !== 'string') return;
      databases = [...new Set(text.split(/\r?\n/).filter((name) => name !== ''))];
      // Protocol 1 does not say: a new connection is on the first database,
      // and so is one whose database was dropped.
      if (protocol === 1 && !databases.includes(database)) database = databases[0] ?? null;
      fillDatabases();
    }, () => {});
  }

  function fillDatabases() {
    const names = databases.includes(database) || database === null ? databases : databases.concat([database]);
    ui.database.replaceChildren(...names.map((name) => {
      const o = el('option', null, name);
      o.value = name;
      return o;
    }));
    ui.database.value = database ?? '';
    ui.database.disabled = names.length === 0;
  }

  function run() {
    const query = ui.query.value.trim();
    if (!query) return;
    if (!socket || socket.readyState !== WebSocket.OPEN) {
      setState(document.body.dataset.state, 'not connected');
      return;
    }
    remember(query);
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
    for (const id of ['server', 'protocol', 'connect', 'state', 'query', 'run', 'log', 'clear', 'database',
      'banner', 'bannerText', 'reconnectNow']) ui[id] = document.getElementById(id);
    ui.server.value = defaultServer();
    ui.protocol.value = String(protocol);
    ui.connect.addEventListener('click', () => connect());
    ui.reconnectNow.addEventListener('click', () => connect(true));
    ui.run.addEventListener('click', run);
    ui.clear.addEventListener('click', () => {
      for (const entry of [...ui.log.children]) {
        if (entry.classList.contains('busy')) continue;
        releaseExports(entry);
        entry.remove();
      }
    });
    ui.database.addEventListener('change', () => {
      if (!socket || ui.database.value === database) return;
      enqueue('USE ' + ui.database.value);
      sendNext();
    });
    ui.query.addEventListener('keydown', onKey);
    fillDatabases();
    connect();
  });
})();
