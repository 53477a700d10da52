-- A year of history for the benchmarks: RUNS runs (the seeding script puts
-- the number in) spread evenly over the 365 days before now, ten saved
-- prompts and quick prompts, four models of two providers; inputs of 200 to
-- 2,000 characters and results of 100 to 3,000, cut from a text of mixed
-- prose, lists, accents and a little Japanese. Fed to sqlite3 on a database
-- that morvantix-headless has created and migrated.
PRAGMA busy_timeout = 30000;
PRAGMA journal_mode = WAL;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9)
INSERT INTO prompts (id, name, prompt, "order", provider, model, created_at, updated_at)
  SELECT printf('00000000-0000-4000-8000-%012d', i),
    CASE i WHEN 0 THEN 'Fix grammar' WHEN 1 THEN 'Make it shorter' WHEN 2 THEN 'Translate to German'
      WHEN 3 THEN 'Friendly tone' WHEN 4 THEN 'Summarize' WHEN 5 THEN 'Explain code' WHEN 6 THEN 'Bullet points'
      WHEN 7 THEN 'Formal email' WHEN 8 THEN 'Improve writing' ELSE 'Simplify' END,
    'Rewrite the following text as asked, and answer with the text only:' || char(10) || char(10) || '{{input}}',
    i, CASE WHEN i % 3 = 2 THEN 'openrouter' ELSE 'openai' END,
    CASE i % 4 WHEN 0 THEN 'gpt-5-nano' WHEN 1 THEN 'gpt-5-mini' WHEN 2 THEN 'anthropic/claude-sonnet-4' ELSE 'google/gemini-2.5-flash' END,
    0, 0
  FROM n;
CREATE TEMP TABLE prose (t TEXT);
WITH RECURSIVE
  paragraph(p) AS (SELECT
    'Thanks for the quick reply. I went through the draft again this morning and I think the second section still reads a bit long; ' ||
    'could we move the examples into a short list and keep only the two that matter most? The numbers in the table look right to me, ' ||
    'but the totals don''t add up when the discount is applied (12.5% on orders above 1,000 EUR).' || char(10) || char(10) ||
    '- Schedule: the review meeting moves from Tuesday to Thursday, 10:30.' || char(10) ||
    '- Budget: we stay within the approved amount, with a small reserve for travel.' || char(10) ||
    '- Open question: who signs off the final version before it goes out?' || char(10) || char(10) ||
    'Über das Wochenende habe ich die Übersetzung geprüft; ein paar Begriffe (Außendienst, Rückmeldung) sollten wir einheitlich verwenden. ' ||
    'Le résumé en français est déjà prêt — merci à Chloé pour la relecture. ' ||
    'お忙しいところ恐縮ですが、資料のご確認をお願いいたします。 ' ||
    'function total(items) { return items.reduce((sum, item) => sum + item.price * item.quantity, 0); } ' ||
    'Let me know if anything is unclear, and I''ll send the updated file by the end of the day. Best regards, Sam' || char(10) || char(10)),
  copies(k, t) AS (SELECT 1, p FROM paragraph UNION ALL SELECT k + 1, t || p FROM copies, paragraph WHERE k < 8)
INSERT INTO prose SELECT t FROM copies WHERE k = 8;
WITH RECURSIVE
  now(ms) AS (SELECT CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)),
  n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < RUNS - 1),
  run(i, prompt, model, input_len, result_len, input_at, result_at) AS MATERIALIZED (
    SELECT i, abs(random()) % 11, abs(random()) % 4, 200 + abs(random()) % 1801, 100 + abs(random()) % 2901,
      1 + abs(random()) % 4000, 1 + abs(random()) % 4000 FROM n)
INSERT INTO prompt_runs (id, prompt_id, prompt_name, prompt_text, input_text, result_text, provider, model,
    tokens_total, tokens_input, tokens_output, duration_ms, ttft_ms, created_at)
  SELECT lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-a' ||
      substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))),
    CASE WHEN prompt = 10 THEN NULL ELSE printf('00000000-0000-4000-8000-%012d', prompt) END,
    CASE prompt WHEN 0 THEN 'Fix grammar' WHEN 1 THEN 'Make it shorter' WHEN 2 THEN 'Translate to German'
      WHEN 3 THEN 'Friendly tone' WHEN 4 THEN 'Summarize' WHEN 5 THEN 'Explain code' WHEN 6 THEN 'Bullet points'
      WHEN 7 THEN 'Formal email' WHEN 8 THEN 'Improve writing' WHEN 9 THEN 'Simplify' ELSE 'Quick Prompt' END,
    CASE WHEN prompt = 10 THEN '' ELSE 'Rewrite the following text as asked, and answer with the text only:' || char(10) || char(10) || '{{input}}' END,
    substr(prose.t, input_at, input_len), substr(prose.t, result_at, result_len),
    CASE WHEN model >= 2 THEN 'openrouter' ELSE 'openai' END,
    CASE model WHEN 0 THEN 'gpt-5-nano' WHEN 1 THEN 'gpt-5-mini' WHEN 2 THEN 'anthropic/claude-sonnet-4' ELSE 'google/gemini-2.5-flash' END,
    (input_len + result_len) / 4 + 40, input_len / 4 + 40, result_len / 4,
    400 + result_len * 3 + abs(random()) % 900, CASE WHEN i % 5 = 0 THEN NULL ELSE 150 + abs(random()) % 600 END,
    now.ms - CAST(i AS INTEGER) * 31536000000 / RUNS - abs(random()) % 1000
  FROM run, prose, now;
COMMIT;
