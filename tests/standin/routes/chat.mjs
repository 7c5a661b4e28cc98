// Chat and approvals: a Markdown reply that echoes the last user turn, and a
// per-account list of proposed actions that decide moves out of "pending".

const seedApprovals = () =>
    [{
      id: 'apr-1001',
      kind: 'email',
      tool: 'gmail.send',
      status: 'pending',
      createdAt: '2026-12-15T09:12:00Z',
      args: {to: 'sam@example.com', subject: 'Lunch on Friday?', body: 'Does 12:30 work for you?'},
    },
     {
       id: 'apr-1002',
       kind: 'calendar',
       tool: 'calendar.create_event',
       status: 'pending',
       createdAt: '2026-12-15T10:40:00Z',
       args: {title: 'Dentist', start: '2026-12-18T08:00:00+01:00', minutes: 30},
     },
     {
       id: 'apr-0999',
       kind: 'payment',
       tool: 'stripe.pay_invoice',
       status: 'rejected',
       createdAt: '2026-12-14T17:05:00Z',
       args: {invoice: 'INV-2041', amount: '49.00 EUR'},
     },
];

const approvalsOf = (account) => (account.data.approvals ??= seedApprovals());

function validTurns(messages) {
  return (
      Array.isArray(messages) &&
      messages.every(
          (m) => m && typeof m === 'object' && (m.role === 'user' || m.role === 'assistant') &&
              typeof m.content === 'string',
          ));
}

function reply(lastUser, modelName) {
  const quoted = lastUser.split('\n').map((l) => `> ${l}`).join('\n');
  return [
    `**Stand-in assistant** (${modelName}) here. You wrote:`,
    '',
    quoted,
    '',
    'Things I could do next:',
    '- draft an email for your approval',
    '- put an event in your calendar',
    '',
    'Nothing is sent, booked or paid until you approve it under **Approvals**.',
  ].join('\n');
}

export default function(svc) {
  const st = svc.state;

  svc.on('POST', '/api/chat', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const messages = req.json?.messages;
    if (!validTurns(messages))
      return svc.json(res, 400, {error: 'messages must be a list of chat turns'});
    const lastUser = messages.filter((m) => m.role === 'user').at(-1);
    if (!lastUser || !lastUser.content.trim())
      return svc.json(res, 200, {error: 'Say something first.'});
    const model = st.chatModel ? st.chatModel(a) : {name: 'free default', free: true};
    if (model.free && !st.spendFreeMessage?.(a))
      return svc.json(
          res, 200, {error: 'No free messages left today. Connect a premium model to go on.'});
    svc.json(res, 200, {text: reply(lastUser.content, model.name), model: model.name});
  });

  svc.on('GET', '/api/approvals', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const status = req.query.get('status');
    const list = approvalsOf(a)
                     .filter((x) => !status || x.status === status)
                     .sort((x, y) => x.createdAt.localeCompare(y.createdAt));
    svc.json(res, 200, list);
  });

  const decide = (decision) => (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const item = approvalsOf(a).find((x) => x.id === req.params.id);
    if (!item) return svc.json(res, 404, {error: 'Approval not found'});
    if (item.status !== 'pending') return svc.json(res, 409, {error: `Already ${item.status}`});
    item.status = decision;
    item.decidedAt = new Date().toISOString();
    svc.json(res, 200, {ok: true, approval: item});
  };
  svc.on('POST', '/api/approvals/:id/approve', decide('approved'));
  svc.on('POST', '/api/approvals/:id/reject', decide('rejected'));
}
