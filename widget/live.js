(() => {
  const events = document.documentElement.dataset.events;
  if (!events || typeof EventSource !== 'function') return;
  const source = new EventSource(events);
  source.onmessage = () => {
    source.close();
    location.reload();
  };
})();
