'use strict';
// The sign-in screen: the e-mail link, the pasted link, Google, signing out,
// and the screen's one message line.

const SignIn = (() => {
  // The screen's one message line. It moves under the control it is about:
  // `near` (the block it follows, the e-mail form unless told) and `field`
  // (the input it describes, marked invalid when the message is an error).
  function setMsg(text, {near = $('send-link').form, field = null, error = !!text} = {}) {
    const line = $('signin-msg');
    if (line.previousElementSibling !== near) near.after(line);
    line.textContent = text;
    line.className = error ? 'err' : '';
    for (const input of [$('email'), $('link')]) {
      if (input === field && text) {
        input.setAttribute('aria-describedby', 'signin-msg');
        if (error)
          input.setAttribute('aria-invalid', 'true');
        else
          input.removeAttribute('aria-invalid');
      } else {
        input.removeAttribute('aria-describedby');
        input.removeAttribute('aria-invalid');
      }
    }
    // In a short window the line may sit below the fold, under the buttons.
    if (text) line.scrollIntoView({block: 'nearest'});
  }

  async function fetchAuthCfg() {
    try {
      const cfg = await Bridge.call('auth_config');
      $('gwrap').hidden = !(cfg && cfg.google);
    } catch (_) {
    }
  }

  async function sendLink() {
    setMsg('');
    try {
      const r = await Bridge.call('magic_link', {email: $('email').value.trim()});
      if (r.signedIn === true) {
        track('sign_in');
        enter();
      } else {
        $('paste').hidden = false;
        setMsg(
            'Check your email for a sign-in link, then paste it here.',
            {near: $('paste'), field: $('link'), error: false});
      }
    } catch (e) {
      setMsg(errText(e), {field: $('email')});
    }
  }

  async function verifyLink() {
    try {
      await Bridge.call('verify', {link: $('link').value});
      track('sign_in');
      enter();
    } catch (e) {
      setMsg(errText(e), {near: $('paste'), field: $('link')});
    }
  }

  async function googleSignIn() {
    const button = $('google');
    button.disabled = true;
    const near = $('gwrap');
    setMsg(
        'Finish signing in with Google in your browser, then choose Continue on the confirmation page…',
        {near, error: false});
    try {
      const poll = (await Bridge.call('google_start')).poll;
      const deadline = Date.now() + 540000;
      while (Date.now() < deadline) {
        await sleep(2000);
        const r = await Bridge.call('google_poll', {poll});
        if (r.signedIn === true) {
          setMsg('', {near});
          track('sign_in', {category: 'google'});
          enter();
          return;
        }
      }
      setMsg('Google sign-in timed out or was cancelled, try again.', {near});
    } catch (e) {
      setMsg(errText(e), {near});
    } finally {
      button.disabled = false;
    }
  }

  async function signOut() {
    try {
      await Bridge.call('sign_out');
    } catch (_) {
      return;
    }
    resetAccountUI();
    storeDel('onboarded');
    show('signin');
  }

  function wire() {
    // Enter in the address field sends the link, as the button does.
    $('send-link').form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      sendLink();
    });
    // Enter in the pasted-link field signs in, as the button does.
    $('paste').addEventListener('submit', (ev) => {
      ev.preventDefault();
      verifyLink();
    });
    $('skip').addEventListener(
        'click',
        () =>
            setMsg('Sign-in is required: chat and approvals need an account.', {near: $('skip')}));
    $('google').addEventListener('click', googleSignIn);
    $('signout').addEventListener('click', signOut);
  }

  return Object.freeze({setMsg, fetchAuthCfg, wire});
})();
