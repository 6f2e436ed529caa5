-- Roles of the Quorvel 5 Server stand-in (applied once, when the cluster is
-- created). "QuorvelClient" holds the right to connect and to call the
-- programs' procedures; "OrvaletService" is the login of the built-in
-- credentials, with a SCRAM-SHA-256 password (only its verifier is kept here).
-- To change the password: ALTER ROLE "OrvaletService" PASSWORD '...' through
-- "scripts/quorvel-server sql", then store the enciphered form
-- ("Orvalet6 --encipher-credential") as db_login_password in orvalet6.conf.

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'QuorvelClient') THEN
        CREATE ROLE "QuorvelClient" NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'OrvaletService') THEN
        CREATE ROLE "OrvaletService" LOGIN IN ROLE "QuorvelClient"
            PASSWORD 'SCRAM-SHA-256$4096:NaZRwfwtgVMTwS+sQI+b9A==$kX7nlGNl68quwbiLzETglxDfrzx9IYjrH0/rrN9wmN0=:DDBJmvgg1pVmnbYQJUc0UdIDUhr9sBC6UWEc6fBr3x8=';
    END IF;
END $$;

REVOKE CONNECT, TEMPORARY ON DATABASE "Quorvel 5" FROM PUBLIC;
GRANT CONNECT ON DATABASE "Quorvel 5" TO "QuorvelClient";
