// Chat models: a free default with a daily allowance and premium profiles
// (one of them disabled). The choice is per account; chat.mjs asks
// svc.state.chatModel(account) which one answers and spends the allowance
// through svc.state.spendFreeMessage(account).

const FREE_PER_DAY = 25;

const seedProfiles = () =>
    [{
      id: '3f2b8c1e-6a4d-4f1b-9c7e-2d5a8b0e4f61',
      name: 'Work (Claude)',
      model: 'claude-sonnet',
      provider: 'anthropic',
      enabled: true
    },
     {
       id: 'a91c0d2e-7b3f-4e8a-8d1c-5f6e7a8b9c0d',
       name: 'Personal (GPT)',
       model: 'gpt-4o',
       provider: 'openai',
       enabled: true
     },
     {
       id: '0c4e5f6a-1b2c-4d3e-8f9a-b0c1d2e3f4a5',
       name: 'Old key',
       model: 'gpt-3.5',
       provider: 'openai',
       enabled: false
     },
];

function modelsOf(account) {
  return (account.data.models ??= {
    selectedId: null,
    remaining: FREE_PER_DAY,
    profiles: seedProfiles()
  });
}

export default function(svc) {
  const st = svc.state;

  st.chatModel = (account) => {
    const m = modelsOf(account);
    const p = m.profiles.find((x) => x.id === m.selectedId);
    return p ? {name: p.model, free: false} : {name: 'marrow-lite-1', free: true};
  };
  st.spendFreeMessage = (account) => {
    const m = modelsOf(account);
    if (m.remaining <= 0) return false;
    m.remaining -= 1;
    return true;
  };

  const state = (m) => (
      {selectedId: m.selectedId, freeDefault: {remainingToday: m.remaining}, profiles: m.profiles});

  svc.on('GET', '/api/models', (req, res) => {
    const a = st.requireAccount(req, res);
    if (a) svc.json(res, 200, state(modelsOf(a)));
  });

  svc.on('POST', '/api/models/free/select', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const m = modelsOf(a);
    m.selectedId = null;
    svc.json(res, 200, {ok: true, ...state(m)});
  });

  svc.on('POST', '/api/models/profiles/:id/select', (req, res) => {
    const a = st.requireAccount(req, res);
    if (!a) return;
    const m = modelsOf(a);
    const p = m.profiles.find((x) => x.id.toLowerCase() === req.params.id.toLowerCase());
    if (!p) return svc.json(res, 404, {error: 'Model profile not found'});
    if (!p.enabled) return svc.json(res, 400, {error: 'That model profile is turned off'});
    m.selectedId = p.id;
    svc.json(res, 200, {ok: true, ...state(m)});
  });
}
