-- Identities kept as their SHA-256 now carry the prefix 'sha256:' (PostgreSQL). Safe to run again.
-- A kept identity of 64 lower-case hex digits was the digest of a longer one: it gets the
-- prefix, so a redelivery of that message still finds its claim.
UPDATE TBOLOONTVANGST SET DVIDENTITEIT = 'sha256:' || DVIDENTITEIT
 WHERE DVIDENTITEIT ~ '^[0-9a-f]{64}$';
