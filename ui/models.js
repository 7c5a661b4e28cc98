'use strict';
// The model picker above the chat: the free default, the enabled premium
// profiles and the way to set one up.

const NativeModels = (() => {
  const picker = document.getElementById('native-model');
  const status = document.getElementById('native-model-status');
  const premiumButton = document.getElementById('native-premium');
  const PREMIUM = 'premium';
  const SETUP_QUESTION = 'Connect a premium model account in your browser? Your provider ' +
      'receives your messages and bills you directly. Chatbot subscriptions may not include ' +
      'API credits. Your chat stays here; return and refresh after connecting.';
  let selected = '';
  let generation = 0;

  const failureText = (e) =>
      e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e);

  function option(label, value) {
    const o = document.createElement('option');
    o.textContent = label;
    o.value = value;
    return o;
  }

  // The select keeps its width and cuts a long name; the whole name is its title.
  function nameChoice() {
    const shown = picker.selectedOptions[0];
    picker.title = shown ? shown.textContent : '';
  }

  async function refresh() {
    const noted = generation;
    try {
      const state = await Bridge.call('model_request', {operation: 'list'});
      if (noted !== generation) return;
      const chosen = state.selectedId;
      selected = chosen === undefined || chosen === null || chosen === '' ? '' : String(chosen);
      const profiles =
          state.profiles === undefined || state.profiles === null ? [] : state.profiles;
      const options = [option('Free · Marrowvale', '')];
      for (const p of profiles)
        if (p.enabled) options.push(option(p.name + ' · ' + p.model, p.id));
      options.push(option('Premium models…', PREMIUM));
      picker.replaceChildren(...options);
      picker.value = selected;
      nameChoice();
      picker.disabled = false;
      if (selected) {
        status.textContent = 'Your provider bills this model directly.';
      } else {
        const free = state.freeDefault;
        const count = free === undefined || free === null ? undefined : free.remainingToday;
        const left = count === undefined || count === null ? '' : count;
        status.textContent = 'Free · ' + left + ' messages remaining today.';
      }
    } catch (e) {
      status.textContent = failureText(e);
    }
  }

  function reset() {
    generation += 1;
    selected = '';
    picker.replaceChildren(option('Sign in to choose a model', ''));
    nameChoice();
    picker.disabled = true;
    status.textContent = '';
  }

  async function premiumSetup() {
    if (!confirm(SETUP_QUESTION)) return;
    try {
      await Bridge.call('model_request', {operation: 'setup'});
    } catch (e) {
      status.textContent = failureText(e);
    }
  }

  async function change() {
    const value = picker.value;
    if (value === PREMIUM) {
      picker.value = selected;
      nameChoice();
      premiumSetup();
      return;
    }
    // The title names what the select shows, also while the service is asked.
    nameChoice();
    picker.disabled = true;
    try {
      await Bridge.call(
          'model_request', value ? {operation: 'select', id: value} : {operation: 'free'});
      await refresh();
    } catch (e) {
      picker.value = selected;
      status.textContent = failureText(e);
    } finally {
      nameChoice();
      picker.disabled = false;
    }
  }

  picker.addEventListener('change', change);
  premiumButton.addEventListener('click', premiumSetup);
  // The page shell refreshes on focus while the main screen is shown.
  if (!document.getElementById('main').hidden) refresh();
  return Object.freeze({refresh, reset});
})();
