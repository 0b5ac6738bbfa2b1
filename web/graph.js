// KorveDB console graph view: draws the nodes and relationships of a result
// with cytoscape (vendored in node_modules), one colour per label, captions
// from a chosen property, and grows the drawing when a node is expanded.
'use strict';

const KorveGraph = (function () {
  // Label colours are handed out in the order labels are first seen on the
  // page, so that a label keeps its colour from one result to the next.
  const PALETTE = ['#7a4fc7', '#2f8fd0', '#d0662f', '#2fa36b', '#c23a7a', '#8a8a2f', '#2fb0b0',
    '#b04a4a', '#5a6fd0', '#d09a2f'];
  const UNLABELLED = '#8a93a3';
  // The force-directed layout grows with the square of the nodes; larger
  // drawings are laid out on a grid so that the page stays responsive.
  const FORCE_LAYOUT_MAX = 300;
  const labelColours = new Map();

  function colourOf(label) {
    if (label === undefined) return UNLABELLED;
    if (!labelColours.has(label)) labelColours.set(label, PALETTE[labelColours.size % PALETTE.length]);
    return labelColours.get(label);
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // Every node and relationship inside a value (nested in lists, maps and
  // paths), added to graph = {nodes: Map, links: Map} by id.  Values are in
  // the console's decoded form: {graph: 'node' | 'link' | 'path', ...}.
  function collect(value, graph) {
    if (value === null || typeof value !== 'object' || value instanceof Uint8Array) return graph;
    if (Array.isArray(value)) {
      for (const item of value) collect(item, graph);
    } else if (value.graph === 'node') {
      graph.nodes.set(value.id, value);
    } else if (value.graph === 'link') {
      graph.links.set(value.id, value);
    } else if (value.graph === 'path') {
      collect(value.items, graph);
    } else {
      for (const item of Object.values(value)) collect(item, graph);
    }
    return graph;
  }

  function emptyGraph() { return { nodes: new Map(), links: new Map() }; }

  function shortText(v) {
    if (v === null || v === undefined) return '';
    if (Array.isArray(v)) return '[' + v.map(shortText).join(', ') + ']';
    return String(v);
  }

  // The caption of a node: the chosen property, its id, or its first label.
  function captionOf(node, key) {
    if (key === ':id') return '#' + node.id;
    if (key !== ':label' && node.props && node.props[key] !== undefined) return shortText(node.props[key]);
    return node.labels && node.labels.length > 0 ? node.labels[0] : '#' + node.id;
  }

  // The property most likely to name a node: name, then title, then the
  // first key any node has; the label when no node has properties.
  function defaultCaption(keys) {
    for (const k of ['name', 'title', 'id']) if (keys.has(k)) return k;
    return keys.size > 0 ? [...keys][0] : ':label';
  }

  const STYLE = [
    { selector: 'node', style: {
      'background-color': 'data(colour)', label: 'data(caption)', color: '#1d2430', 'font-size': 11,
      'text-valign': 'bottom', 'text-margin-y': 4, width: 28, height: 28, 'border-width': 1, 'border-color': '#fff',
    } },
    { selector: 'node.stub', style: { 'background-color': '#fff', 'border-color': UNLABELLED, 'border-width': 2,
      'border-style': 'dashed' } },
    { selector: 'node:selected', style: { 'border-color': '#1d2430', 'border-width': 3 } },
    { selector: 'edge', style: {
      width: 1.5, 'line-color': '#b9c0cc', 'target-arrow-color': '#b9c0cc', 'target-arrow-shape': 'triangle',
      'curve-style': 'bezier', label: 'data(type)', 'font-size': 9, color: '#c7721c', 'text-rotation': 'autorotate',
      'text-background-color': '#fff', 'text-background-opacity': 0.8,
    } },
    { selector: 'edge:selected', style: { 'line-color': '#1d2430', 'target-arrow-color': '#1d2430' } },
  ];

  // A view of graph in a new element.  options.expand(node) (may be
  // absent) returns a promise of the node's neighbourhood as a graph; it
  // runs on a double click.  The element is returned at once; the drawing is
  // made by mount(), once the element is in the page and visible, because
  // cytoscape measures its container.
  function view(graph, options = {}) {
    const box = el('div', 'graph-view');
    const bar = el('div', 'graph-bar');
    const caption = el('select', 'graph-caption');
    caption.setAttribute('aria-label', 'Caption');
    const fit = el('button', 'plain graph-fit', 'Fit');
    const legend = el('span', 'graph-legend');
    bar.append(el('span', 'graph-bar-name', 'caption'), caption, fit, legend);
    const canvas = el('div', 'graph-canvas');
    const info = el('div', 'graph-info', options.expand
      ? 'Drag to move, scroll to zoom, double-click a node to expand its neighbours.'
      : 'Drag to move, scroll to zoom.');
    box.append(bar, canvas, info);

    const keys = new Set();
    let cy = null;

    function noteKeys(nodes) {
      for (const n of nodes) for (const k of Object.keys(n.props || {})) keys.add(k);
    }

    function fillCaptions() {
      const chosen = caption.value || defaultCaption(keys);
      caption.replaceChildren();
      for (const [value, text] of [[':label', '(label)'], [':id', '(id)'], ...[...keys].map((k) => [k, k])]) {
        const o = el('option', null, text);
        o.value = value;
        caption.append(o);
      }
      caption.value = chosen;
    }

    function fillLegend() {
      legend.replaceChildren();
      const labels = new Set();
      cy.nodes().forEach((n) => { if (n.data('label') !== undefined) labels.add(n.data('label')); });
      for (const label of labels) {
        const chip = el('span', 'graph-chip', label);
        chip.style.setProperty('--chip', colourOf(label));
        legend.append(chip);
      }
    }

    function nodeData(node) {
      const label = node.labels && node.labels.length > 0 ? node.labels[0] : undefined;
      return { id: 'n' + node.id, nodeId: node.id, label, colour: colourOf(label),
        caption: captionOf(node, caption.value), node };
    }

    // Elements of g not yet drawn; relationships whose end nodes the result
    // does not hold get placeholder nodes, so that no edge dangles.
    function newElements(g) {
      const out = [];
      const have = (id) => cy.getElementById(id).nonempty() || out.some((e) => e.data.id === id);
      for (const n of g.nodes.values()) if (!have('n' + n.id)) out.push({ group: 'nodes', data: nodeData(n) });
      for (const l of g.links.values()) {
        for (const end of [l.head, l.tail]) {
          if (!have('n' + end)) {
            out.push({ group: 'nodes', classes: 'stub', data: { id: 'n' + end, nodeId: end, colour: UNLABELLED,
              caption: '#' + end, node: null } });
          }
        }
        if (!have('l' + l.id)) {
          out.push({ group: 'edges', data: { id: 'l' + l.id, source: 'n' + l.head, target: 'n' + l.tail,
            type: l.type ?? '', link: l } });
        }
      }
      return out;
    }

    // Adds g to the drawing; new nodes go round `around` (a node element)
    // when given, else the whole drawing is laid out anew.
    function add(g, around) {
      noteKeys(g.nodes.values());
      fillCaptions();
      // A placeholder that now arrives with its data becomes a real node.
      for (const n of g.nodes.values()) {
        const stub = cy.getElementById('n' + n.id);
        if (stub.nonempty() && stub.hasClass('stub')) {
          stub.removeClass('stub');
          stub.data(nodeData(n));
        }
      }
      const added = cy.add(newElements(g));
      if (around) {
        const centre = around.position();
        const fresh = added.nodes();
        fresh.forEach((n, i) => {
          const angle = (2 * Math.PI * i) / Math.max(fresh.length, 1);
          n.position({ x: centre.x + 90 * Math.cos(angle), y: centre.y + 90 * Math.sin(angle) });
        });
      } else {
        const n = cy.nodes().length;
        cy.layout({ name: n > 1 && n <= FORCE_LAYOUT_MAX ? 'cose' : 'grid', animate: false, fit: true, padding: 24 }).run();
        settle();
      }
      fillLegend();
      return added;
    }

    // Fitting a few nodes would blow them up to fill the view.
    function settle() {
      cy.fit(undefined, 24);
      if (cy.zoom() > 1.2) {
        cy.zoom(1.2);
        cy.center();
      }
    }

    function describe(target) {
      const data = target.data();
      const item = data.node || data.link;
      if (!item) return `#${data.nodeId}: not in this result`;
      const props = Object.entries(item.props || {}).map(([k, v]) => `${k}: ${JSON.stringify(v)}`).join(', ');
      const name = data.node ? (item.labels || []).map((l) => ':' + l).join('')
        : `:${item.type ?? ''} ${item.head}\u2192${item.tail}`;
      return `#${item.id}${name}${props ? ' {' + props + '}' : ''}`;
    }

    async function expand(target) {
      const node = target.data('node');
      if (!node) return;
      info.textContent = `expanding #${node.id}\u2026`;
      try {
        const added = add(await options.expand(node), target);
        const nodes = added.nodes().length;
        const links = added.edges().length;
        const count = (n, what) => `${n} new ${what}${n === 1 ? '' : 's'}`;
        info.textContent = nodes + links > 0 ? `#${node.id}: ${count(nodes, 'node')}, ${count(links, 'relationship')}`
          : `#${node.id}: no neighbours beyond those drawn`;
      } catch (e) {
        info.textContent = `could not expand #${node.id}: ${e.message}`;
      }
    }

    function mount() {
      if (cy) return;
      cy = cytoscape({ container: canvas, style: STYLE, wheelSensitivity: 0.3, minZoom: 0.1, maxZoom: 5 });
      box.cy = cy;  // the browser tests read the drawing through cytoscape's API
      add(graph);
      caption.addEventListener('change', () => {
        cy.nodes().forEach((n) => { if (n.data('node')) n.data('caption', captionOf(n.data('node'), caption.value)); });
      });
      fit.addEventListener('click', settle);
      cy.on('tap', 'node, edge', (ev) => { info.textContent = describe(ev.target); });
      if (options.expand) cy.on('dbltap', 'node', (ev) => expand(ev.target));
    }

    // Called when a hidden view becomes visible: cytoscape re-measures.
    function shown() {
      if (!cy) mount();
      else {
        cy.resize();
        settle();
      }
    }

    box.korveGraph = { mount, shown };
    return box;
  }

  return { collect, emptyGraph, view };
})();
