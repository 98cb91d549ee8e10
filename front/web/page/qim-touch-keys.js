// The on-screen keys of a touch screen: the keys the programs need that a phone's keyboard lacks (Esc,
// Tab, the arrows, F1-F12, Ctrl, Alt, Shift), and a button that brings up the system keyboard for
// letters, digits and signs. Every tap is a make and a break code as a real keyboard sends them; Ctrl,
// Alt and Shift stay down until the next key has been let go, or until they are tapped again.
//
// window.qimTouchKeys(root, send) builds the keys in `root`; send(events) takes one key's events
// ("d:CODE" pressed, "u:CODE" released) for the machine, which gets them in one frame.
'use strict';
window.qimTouchKeys = function (root, send) {
  // [code, label, name, grid area]: each key's place in both layouts (qim.css).
  const LEFT = [
    ['Escape', 'Esc', 'Esc (Escape)', 'esc'], ['Tab', 'Tab', 'Tab', 'tab'], ['Backspace', '\u232b', 'Backspace', 'bksp'],
    ...Array.from({ length: 12 }, (_, i) => ['F' + (i + 1), 'F' + (i + 1), 'F' + (i + 1), 'f' + (i + 1)]),
  ];
  const RIGHT = [
    ['ControlLeft', 'Ctrl', 'Ctrl (Control)', 'ctrl'], ['AltLeft', 'Alt', 'Alt', 'alt'], ['ShiftLeft', 'Shift', 'Shift', 'shift'],
    ['', 'abc', 'abc: letters and digits on the system keyboard', 'abc'], ['Enter', 'Enter', 'Enter', 'enter'],
    ['ArrowUp', '\u2191', 'Arrow up', 'up'], ['ArrowLeft', '\u2190', 'Arrow left', 'left'],
    ['ArrowDown', '\u2193', 'Arrow down', 'down'], ['ArrowRight', '\u2192', 'Arrow right', 'right'],
    ['Space', 'Space', 'Space', 'space'],
  ];
  const MODIFIERS = new Set(['ControlLeft', 'AltLeft', 'ShiftLeft']);
  const latched = new Map();  // modifier code -> its button, while it is down

  // The characters of a US keyboard: [code, with Shift]. Letters and digits are worked out below.
  const SIGNS = {
    ' ': ['Space', false], '-': ['Minus', false], '_': ['Minus', true], '=': ['Equal', false], '+': ['Equal', true],
    '[': ['BracketLeft', false], '{': ['BracketLeft', true], ']': ['BracketRight', false], '}': ['BracketRight', true],
    '\\': ['Backslash', false], '|': ['Backslash', true], ';': ['Semicolon', false], ':': ['Semicolon', true],
    "'": ['Quote', false], '"': ['Quote', true], '`': ['Backquote', false], '~': ['Backquote', true],
    ',': ['Comma', false], '<': ['Comma', true], '.': ['Period', false], '>': ['Period', true],
    '/': ['Slash', false], '?': ['Slash', true], '!': ['Digit1', true], '@': ['Digit2', true], '#': ['Digit3', true],
    '$': ['Digit4', true], '%': ['Digit5', true], '^': ['Digit6', true], '&': ['Digit7', true], '*': ['Digit8', true],
    '(': ['Digit9', true], ')': ['Digit0', true], '\n': ['Enter', false],
  };
  function keyOfChar(ch) {
    if (/^[a-z]$/.test(ch)) return ['Key' + ch.toUpperCase(), false];
    if (/^[A-Z]$/.test(ch)) return ['Key' + ch, true];
    if (/^[0-9]$/.test(ch)) return ['Digit' + ch, false];
    return SIGNS[ch] || null;  // a character the PC's keyboard has no key for is left out
  }

  // One key: pressed and let go, with Shift around it when asked and the latched modifiers let go after.
  function tap(code, shift) {
    const events = [];
    const withShift = shift && !latched.has('ShiftLeft');
    if (withShift) events.push('d:ShiftLeft');
    events.push('d:' + code, 'u:' + code);
    if (withShift) events.push('u:ShiftLeft');
    for (const [mod, button] of latched) {
      events.push('u:' + mod);
      button.setAttribute('aria-pressed', 'false');
    }
    latched.clear();
    send(events);
  }
  function toggle(code, button) {
    if (latched.has(code)) {
      latched.delete(code);
      button.setAttribute('aria-pressed', 'false');
      send(['u:' + code]);
    } else {
      latched.set(code, button);
      button.setAttribute('aria-pressed', 'true');
      send(['d:' + code]);
    }
  }

  // The system keyboard types into this field; what changes in it is typed into the machine (a word the
  // keyboard corrects comes as backspaces and the new letters, as the user sees it happen).
  const field = document.createElement('input');
  field.id = 'type-in';
  field.setAttribute('aria-label', 'Type letters and digits into the virtual PC');
  for (const [k, v] of [['autocomplete', 'off'], ['autocapitalize', 'off'], ['autocorrect', 'off'],
    ['spellcheck', 'false'], ['enterkeyhint', 'enter']]) field.setAttribute(k, v);
  let shown = '';
  field.addEventListener('input', () => {
    const now = field.value;
    let same = 0;
    while (same < shown.length && same < now.length && shown[same] === now[same]) same++;
    for (let i = same; i < shown.length; i++) tap('Backspace', false);
    for (const ch of now.slice(same)) {
      const k = keyOfChar(ch);
      if (k) tap(k[0], k[1]);
    }
    shown = now;
  });
  // Keys that type nothing into the field come as key events: Enter, and Backspace on an empty field.
  field.addEventListener('keydown', (e) => {
    const named = { Enter: 'Enter', Escape: 'Escape', Tab: 'Tab', ArrowUp: 'ArrowUp', ArrowDown: 'ArrowDown',
      ArrowLeft: 'ArrowLeft', ArrowRight: 'ArrowRight' }[e.key];
    if (named || (e.key === 'Backspace' && field.value === '')) {
      e.preventDefault();
      tap(named || 'Backspace', false);
      if (named === 'Enter') clearField();
    }
  });
  function clearField() {
    field.value = '';
    shown = '';
  }

  const buttons = {};
  function build(keys, className) {
    const group = document.createElement('div');
    group.className = className;
    for (const [code, label, name, area] of keys) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.setAttribute('aria-label', name);
      b.id = 'key-' + area;
      b.style.gridArea = area;
      if (MODIFIERS.has(code)) b.setAttribute('aria-pressed', 'false');
      const act = () => {
        if (!code) {
          if (document.activeElement === field) {
            field.blur();
          } else {
            field.focus();
          }
        } else if (MODIFIERS.has(code)) {
          toggle(code, b);
        } else {
          tap(code, false);
          if (code === 'Enter') clearField();
        }
      };
      // A tap must not take the focus from the field, or the system keyboard would close: the touch's
      // default (focus, then a click) is cancelled and the key acts at the touch's end.
      b.addEventListener('touchstart', (e) => { e.preventDefault(); b.classList.add('down'); }, { passive: false });
      b.addEventListener('touchend', (e) => { e.preventDefault(); b.classList.remove('down'); act(); });
      b.addEventListener('touchcancel', () => b.classList.remove('down'));
      b.addEventListener('mousedown', (e) => e.preventDefault());
      b.addEventListener('click', act);  // a mouse, or Enter and Space on a focused key
      buttons[area] = b;
      group.appendChild(b);
    }
    root.appendChild(group);
  }
  build(LEFT, 'keys-left');
  build(RIGHT, 'keys-right');
  root.appendChild(field);
  return { field, buttons };
};
