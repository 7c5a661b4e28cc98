'use strict';
// The chat tab: the conversation sent with every turn and its bubbles.

// The conversation so far, sent whole with each turn; an account change empties it.
let history = [];

const Chat = (() => {
  function bubble(role, text) {
    const msgs = $('msgs');
    const hint = msgs.querySelector(':scope > .hint');
    if (hint) hint.remove();
    const block = document.createElement('div');
    block.className = 'm ' + role;
    if (role === 'assistant')
      renderMessage(block, text);
    else
      block.textContent = text;
    msgs.appendChild(block);
    block.scrollIntoView({block: 'end'});
    return block;
  }

  // Changes a bubble; a list that showed its end before still shows it after,
  // unless the reader had scrolled up. bubble() leaves the bottom padding out.
  function changeBubble(block, change) {
    const msgs = $('msgs');
    const slack = parseFloat(getComputedStyle(msgs).paddingBottom) + 2;
    const atEnd = msgs.scrollHeight - msgs.scrollTop - msgs.clientHeight <= slack;
    change(block);
    if (atEnd) msgs.scrollTop = msgs.scrollHeight;
  }

  async function sendTurn() {
    const input = $('input');
    const text = input.value.trim();
    if (!text) return;
    input.value = '';
    history.push({role: 'user', content: text});
    bubble('user', text);
    const waiting = bubble('assistant', 'Thinking…');
    const started = Date.now();
    const generation = accountGeneration;
    let answer;
    try {
      answer = await Bridge.call('chat', {messages: history.slice()});
    } catch (e) {
      track('chat', {ok: false, error: 'chat_error'});
      changeBubble(waiting, (b) => (b.textContent = 'Error: ' + errText(e)));
      return;
    }
    if (generation !== accountGeneration) return;
    const rec = answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : {};
    const error = typeof rec.error === 'string' ? rec.error : '';
    track('chat', {latencyMs: Date.now() - started, ok: !error});
    let reply;
    if (typeof rec.text === 'string' && rec.text)
      reply = rec.text;
    else if (error)
      reply = error;
    else
      reply = JSON.stringify(answer === undefined ? null : answer);
    changeBubble(waiting, (b) => renderMessage(b, reply));
    history.push({role: 'assistant', content: reply});
    // The turn used one of today's free messages: the picker's count follows.
    if (hasModels() && typeof NativeModels.refresh === 'function') NativeModels.refresh();
  }

  function reset() {
    history = [];
  }

  function wire() {
    $('composer').addEventListener('submit', (ev) => {
      ev.preventDefault();
      sendTurn();
    });
    $('input').addEventListener('keydown', (ev) => {
      // Enter that confirms an input-method composition is not a send.
      if (ev.key === 'Enter' && !ev.shiftKey && !ev.isComposing) {
        ev.preventDefault();
        $('composer').requestSubmit();
      }
    });
  }

  return Object.freeze({reset, wire});
})();
